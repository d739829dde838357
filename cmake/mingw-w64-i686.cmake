# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686-posix):
#   cmake -S . -B build/windows-x86 -G Ninja --toolchain cmake/mingw-w64-i686.cmake
# Its programs run on 32-bit and 64-bit Windows; here under 32-bit Wine (a prefix made with
# WINEARCH=win32).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
