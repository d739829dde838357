#!/usr/bin/env bash
# Converts the same files with the Linux migratus-cli and the Windows one (under Wine) and
# compares every export file byte for byte: the four examples fresh, and each with every seed of
# the export writer's fuzz corpus as its existing export file.
#   scripts/windows-parity.sh LINUX_CLI WINDOWS_CLI_EXE
# Wine's environment (WINEPREFIX, a running wineserver) is the caller's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
linux_cli=$(realpath "$1")
windows_cli=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/migratus-parity-XXXXXX")
trap 'rm -rf "$work"' EXIT

separators=(--decimal-separator . --date-separator / --time-separator :)
examples=()
for e in "$top"/examples/*; do examples+=("$(basename "$e")"); done

# One case: the examples, each with `existing` (a file, or empty for none) as its export file.
cases=(fresh "$top"/converter/fuzz/corpus/export_writer/*)
count=0
for existing in "${cases[@]}"; do
  name=$(basename "$existing")
  for side in linux windows; do
    dir="$work/$name/$side"
    mkdir -p "$dir"
    cp "$top"/examples/* "$dir/"
    if [ "$existing" != fresh ]; then
      for e in "${examples[@]}"; do cp "$existing" "$dir/$e.ini"; done
    fi
  done
  # The working folder of each side is a folder of its own, so that options files stay there.
  (cd "$work/$name/linux" &&
    MIGRATUS_USER_REGISTRY="$work/user.reg" MIGRATUS_MACHINE_REGISTRY="$work/machine.reg" \
      "$linux_cli" "${separators[@]}" "${examples[@]}" >/dev/null)
  (cd "$work/$name/windows" &&
    WINEDEBUG=-all wine "$windows_cli" "${separators[@]}" "${examples[@]}" >/dev/null)
  for e in "${examples[@]}"; do
    cmp "$work/$name/linux/$e.ini" "$work/$name/windows/$e.ini"
    count=$((count + 1))
  done
done
echo "windows-parity: $count export files equal byte for byte"
