# The libraries of the Windows build, from Debian's own packages without any Windows binaries:
# fmt and spdlog from libfmt-dev's and libspdlog-dev's headers (Debian's spdlog uses the
# external fmt), the compiled part of each built here once (mingw_fmt.cpp, mingw_spdlog.cpp); and
# GoogleTest built from googletest's sources (/usr/src/googletest). /usr/include itself never
# goes on the mingw include path: only the libraries' folders are linked into an include folder
# of the build.
set(mingw_include ${PROJECT_BINARY_DIR}/mingw-include)
file(MAKE_DIRECTORY ${mingw_include})
file(CREATE_LINK /usr/include/fmt ${mingw_include}/fmt SYMBOLIC)
add_library(mingw_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/mingw_fmt.cpp)
target_include_directories(mingw_fmt SYSTEM PUBLIC ${mingw_include})
add_library(fmt::fmt ALIAS mingw_fmt)

if(MIGRATUS_BUILD_PV_FINDER)
  file(CREATE_LINK /usr/include/spdlog ${mingw_include}/spdlog SYMBOLIC)
  add_library(mingw_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/mingw_spdlog.cpp)
  target_compile_definitions(mingw_spdlog PUBLIC SPDLOG_COMPILED_LIB)
  target_link_libraries(mingw_spdlog PUBLIC fmt::fmt)
  add_library(spdlog::spdlog ALIAS mingw_spdlog)
endif()

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's one large unit is the longest step of the build at -O3; nothing is measured
  # through it.
  target_compile_options(gtest PRIVATE $<$<CONFIG:Release>:-O1>)
  target_compile_options(gtest_main PRIVATE $<$<CONFIG:Release>:-O1>)
  # Tests are listed when ctest runs (under Wine, whose server the test command starts), not
  # while building.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
