#!/usr/bin/env bash
# Sets up the machine, builds migratus-cli and converts copies of the bundled example files.
# The checkout stays clean: the copies and their exports go to out/examples/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build build/release -j2 --target migratus-cli

work="$top/out/examples"
rm -rf "$work"
mkdir -p "$work"
# One file of each input kind.
cp examples/* "$work/"
inputs=("$work"/*)
# Keep this demonstration out of the user's own settings store: its own user hive names the
# work folder as the working folder, where the doser export then records the program options.
export MIGRATUS_USER_REGISTRY="$work/user.reg"
export MIGRATUS_MACHINE_REGISTRY="$work/machine.reg"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\n"WorkingDir"="%s/"\n' \
  "$(printf '%s' "$work" | sed 's/\\/\\\\/g; s/"/\\"/g')" >"$MIGRATUS_USER_REGISTRY"

shopt -s nullglob
build/release/converter/migratus-cli "${inputs[@]}"
echo
echo "Export files written to $work:"
for f in "$work"/*.ini; do
  printf '  %s (%s keys)\n' "$f" "$(grep -c '=' "$f")"
done
