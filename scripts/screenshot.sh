#!/usr/bin/env bash
# Starts the real Migratus window under Xvfb with a small window manager, takes a screenshot of
# the window with its frame and saves it as docs/window.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh screenshot
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIGRATUS_BUILD_GUI=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j2 --target Migratus

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MIGRATUS_USER_REGISTRY="$work/user.reg" MIGRATUS_MACHINE_REGISTRY="$work/machine.reg"
xvfb-run -a -s "-screen 0 800x400x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  ./build/release/converter/Migratus &
  pid=$!
  sleep 2
  # The frame that the window manager put around the window titled "Converter".
  geometry=$(xwininfo -name Converter -frame 2>/dev/null || true)
  x=$(awk "/Absolute upper-left X/ {print \$4}" <<<"$geometry")
  y=$(awk "/Absolute upper-left Y/ {print \$4}" <<<"$geometry")
  w=$(awk "/Width:/ {print \$2}" <<<"$geometry")
  h=$(awk "/Height:/ {print \$2}" <<<"$geometry")
  import -window root -crop "$((w + 2))x$((h + 28))+$((x - 1))+$((y - 27))" +repage docs/window.png
  kill $pid $wm
'
echo "saved docs/window.png"
