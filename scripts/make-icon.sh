#!/usr/bin/env bash
# Draws the program's icon (converter/gui/data/migratus.svg) with ImageMagick's own drawing
# primitives, which need no SVG renderer, and writes the Windows icon file with the sizes the
# window, Explorer and the installer use: converter/gui/win32/migratus.ico.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh" screenshot
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The drawing of migratus.svg (a 64-unit view box), at 256 pixels.
convert -size 256x256 xc:none -draw "scale 4,4
  fill '#e8eef2' stroke '#445566' stroke-width 2 roundrectangle 4,8 34,48 3,3
  fill none stroke '#445566' stroke-width 2 path 'M10 18h18M10 24h18M10 30h12'
  stroke '#2a7a3a' stroke-width 3 stroke-linecap round stroke-linejoin round
  path 'M36 30h14l-5-5M50 30l-5 5'
  stroke none fill '#3b9a4b' path 'M46 40c0 8 5 14 12 16-1-7-4-13-12-16z'
  fill none stroke '#1f5e2a' stroke-width 1.5 path 'M46 40c2 6 6 11 12 16'" "$work/icon.png"
convert "$work/icon.png" -define icon:auto-resize=256,48,32,16 \
  "$top/converter/gui/win32/migratus.ico"
echo "saved converter/gui/win32/migratus.ico"
