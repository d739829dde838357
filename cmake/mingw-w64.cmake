# What the two Windows toolchain files share (cmake/mingw-w64-x86_64.cmake for 64-bit Windows,
# cmake/mingw-w64-i686.cmake for 32-bit Windows): each sets CMAKE_SYSTEM_PROCESSOR and
# mingw_prefix, the target of Debian's mingw-w64 tools, and includes this file.
# The programs are linked statically, so that the .exe imports only the system's own DLLs, and
# run under Wine when CMake or ctest runs one of them here.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model: GCC 12's win32 model has no std::thread.
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

# Headers, libraries and packages come from the mingw-w64 tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs run under the Wine loader of their own architecture (CMAKE_SYSTEM_PROCESSOR), through
# a wrapper that makes one that did not finish count as failed (see wine-test.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR bash;${CMAKE_CURRENT_LIST_DIR}/wine-test.sh;${CMAKE_SYSTEM_PROCESSOR})
