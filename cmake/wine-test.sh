#!/usr/bin/env bash
# Runs a program of a Windows build under Wine, for ctest (the cross builds'
# CMAKE_CROSSCOMPILING_EMULATOR, see cmake/mingw-w64.cmake):
#   wine-test.sh x86_64|x86 PROGRAM.exe [ARGUMENT...]
# - The program runs under the Wine loader of its architecture, in this process. Debian's `wine`
#   is the 32-bit loader wherever 32-bit Wine is installed, and starts a 64-bit program through
#   start.exe as a process of its own: one that ctest cannot end when the test's time is up, and
#   whose end by a kill start.exe reports as a success (status 0).
# - The program is given a file that it removes once it has done all its work
#   (TEST_PREMATURE_EXIT_FILE, which GoogleTest removes after the last test; the fuzz corpus
#   replays remove it too): a file still there afterwards means that the program did not
#   finish, and the run fails whatever Wine reports.
set -u
case "$1" in
  x86_64) loader=/usr/lib/wine/wine64 ;;
  *) loader=/usr/lib/wine/wine ;;
esac
shift
if [ -x "$loader" ]; then
  # Wine starts the program's own child processes with the same loader.
  export WINELOADER=$loader
else
  loader=wine  # a Wine laid out otherwise than Debian's: its own choice
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/wine-test-XXXXXX") || exit 1
trap 'rm -rf "$folder"' EXIT
marker=$folder/running
: >"$marker"
# The same file by its Windows name: Wine's drive Z: is the root of the Unix file system.
export TEST_PREMATURE_EXIT_FILE="Z:${marker//\//\\}"
WINEDEBUG=${WINEDEBUG:--all} "$loader" "$@"
status=$?
if [ -e "$marker" ] && [ "$status" = 0 ]; then
  echo "wine-test: $(basename "$1") ended with status 0 before it had done its work" \
    "(killed from outside?): failed" >&2
  status=1
fi
exit "$status"
