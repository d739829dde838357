#!/usr/bin/env bash
# Starts the real Migratus.exe under Wine's virtual desktop on Xvfb (as the window's smoke test
# does), takes a picture of the window with its frame and saves it as docs/window-windows.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh windows screenshot
cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DMIGRATUS_BUILD_GUI=ON >/dev/null
cmake --build build/windows -j2 --target Migratus window_picture

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash scripts/windows-window-test.sh build/windows/converter/window_picture.exe \
  build/windows/converter/Migratus.exe "$work/window.bmp"
# The title bar as on Windows: Wine found Marlett for its buttons in the picture's prefix.
if ! WINEPREFIX="$top/build/windows/window-wineprefix" WINEDEBUG=+font wine cmd /c exit \
  </dev/null 2>&1 | grep -q 'marlett\.ttf'; then
  echo "screenshot-windows: Wine has no Marlett font (fonts-wine): the title bar would be wrong" >&2
  exit 1
fi
WINEPREFIX="$top/build/windows/window-wineprefix" wineserver -k 2>/dev/null || true
convert "$work/window.bmp" -strip docs/window-windows.png
echo "saved docs/window-windows.png"
