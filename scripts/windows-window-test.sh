#!/usr/bin/env bash
# The smoke test of the real window (Migratus.exe) under Wine, on a virtual X display of its own
# (xvfb-run) and Wine's virtual desktop, which gives the windows their title bars:
#   scripts/windows-window-test.sh DRIVER.exe MIGRATUS.exe [DRIVER ARGUMENTS...]
# DRIVER.exe is the test program (window_smoke_driver.exe), or the picture taker of
# scripts/screenshot-windows.sh; it starts MIGRATUS.exe itself.
# The Wine prefix is its own, in the build folder (made on the first run), and so is the Wine
# server, which is started with its standard streams on /dev/null and ended however the test
# ends. Runs of the test share the prefix one after the other, never at once.
# MIGRATUS_WINDOW_TEST_DPI sets the display's DPI (96 by default); MIGRATUS_WINDOW_TEST_WINDOWS
# the Windows version Wine reports (winecfg's name: win7, win10), in a prefix of its own.
set -euo pipefail
driver=$(realpath "$1")
window=$(realpath "$2")
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(dirname "$(dirname "$window")")
export WINEPREFIX="$build/window-wineprefix${MIGRATUS_WINDOW_TEST_WINDOWS:+-$MIGRATUS_WINDOW_TEST_WINDOWS}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export MIGRATUS_WINDOW_TEST_DRIVER="$driver" MIGRATUS_WINDOW_TEST_EXE="$window"
export MIGRATUS_WINDOW_TEST_EXAMPLES="$top/examples"
mkdir -p "$WINEPREFIX"
exec 8>"$WINEPREFIX.lock"
flock 8

# Inside the display: the server, the prefix with its virtual desktop, then the driver.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  exec 8>&-
  quiet() { "$@" </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 9>&-; }
  trap "quiet wineserver -k || true" EXIT
  quiet wineserver -p
  quiet wine wineboot --init
  # Wine draws the title bar'"'"'s buttons in Marlett (fonts-wine). Debian 12'"'"'s Wine does not look in
  # that package'"'"'s folder, so the prefix gets a copy in its own fonts folder; without it the
  # close button shows as the letter "r".
  marlett=/usr/share/wine/fonts/marlett.ttf
  if [ -f "$marlett" ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ]; then
    cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  if [ -n "${MIGRATUS_WINDOW_TEST_WINDOWS:-}" ]; then
    quiet wine winecfg -v "$MIGRATUS_WINDOW_TEST_WINDOWS"
  fi
  # The settings of the display, which Wine reads when it starts: the virtual desktop, and its
  # DPI (96 unless MIGRATUS_WINDOW_TEST_DPI says otherwise). The server starts again with them.
  quiet wine reg add "HKCU\\Software\\Wine\\Explorer" /v Desktop /d Default /f
  quiet wine reg add "HKCU\\Software\\Wine\\Explorer\\Desktops" /v Default /d 1024x768 /f
  quiet wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD \
    /d "${MIGRATUS_WINDOW_TEST_DPI:-96}" /f
  quiet wineserver -k
  quiet wineserver -w
  quiet wineserver -p
  quiet wine wineboot
  # Paths as the programs see them: the root folder is drive Z: in every Wine prefix.
  windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
  export MIGRATUS_WINDOW_EXE=$(windows_path "$MIGRATUS_WINDOW_TEST_EXE")
  export MIGRATUS_EXAMPLES=$(windows_path "$MIGRATUS_WINDOW_TEST_EXAMPLES")
  wine "$MIGRATUS_WINDOW_TEST_DRIVER" "$@"
' window-test "$@"
