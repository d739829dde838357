# The libraries of the Windows build, from Debian's own packages without any Windows binaries:
# fmt and spdlog header-only from libfmt-dev's and libspdlog-dev's headers (Debian's spdlog uses
# the external fmt), and GoogleTest built from googletest's sources (/usr/src/googletest).
# /usr/include itself never goes on the mingw include path: only the libraries' folders are
# linked into an include folder of the build.
set(mingw_include ${PROJECT_BINARY_DIR}/mingw-include)
file(MAKE_DIRECTORY ${mingw_include})
file(CREATE_LINK /usr/include/fmt ${mingw_include}/fmt SYMBOLIC)
add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${mingw_include})
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

if(MIGRATUS_BUILD_PV_FINDER)
  file(CREATE_LINK /usr/include/spdlog ${mingw_include}/spdlog SYMBOLIC)
  add_library(spdlog_header_only INTERFACE)
  target_compile_definitions(spdlog_header_only INTERFACE SPDLOG_HEADER_ONLY)
  target_link_libraries(spdlog_header_only INTERFACE fmt::fmt)
  add_library(spdlog::spdlog ALIAS spdlog_header_only)
endif()

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Tests are listed when ctest runs (under Wine, whose server the test command starts), not
  # while building.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
