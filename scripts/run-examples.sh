#!/usr/bin/env bash
# Sets up the machine, builds migratus-cli and converts copies of the bundled example files.
# The checkout stays clean: the copies and their exports go to out/examples/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j2 --target migratus-cli

work="$top/out/examples"
rm -rf "$work"
mkdir -p "$work"
cp examples/*.fgs examples/*.fgd examples/*.vts examples/*.vta "$work/"
# Keep this demonstration out of the user's own settings store.
export MIGRATUS_USER_REGISTRY="$work/user.reg"
export MIGRATUS_MACHINE_REGISTRY="$work/machine.reg"

shopt -s nullglob
build/release/converter/migratus-cli "$work"/*.fgs "$work"/*.fgd "$work"/*.vts "$work"/*.vta
echo
echo "Export files written to $work:"
for f in "$work"/*.ini; do
  printf '  %s (%s keys)\n' "$f" "$(grep -c '=' "$f")"
done
