# The libraries of the Windows build, from Debian's own packages without any Windows binaries:
# fmt header-only from libfmt-dev's headers, and GoogleTest built from googletest's sources
# (/usr/src/googletest). /usr/include itself never goes on the mingw include path: only fmt's
# folder is linked into an include folder of the build.
set(mingw_include ${PROJECT_BINARY_DIR}/mingw-include)
file(MAKE_DIRECTORY ${mingw_include})
file(CREATE_LINK /usr/include/fmt ${mingw_include}/fmt SYMBOLIC)
add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${mingw_include})
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Tests are listed when ctest runs (under Wine, whose server the test command starts), not
  # while building.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
