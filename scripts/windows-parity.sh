#!/usr/bin/env bash
# Converts the same files with the Linux migratus-cli and the Windows one (under Wine) and
# compares every export file and the options file byte for byte: the four examples fresh, and
# each with every seed of the export writer's fuzz corpus as its existing export file.
#   scripts/windows-parity.sh LINUX_CLI WINDOWS_CLI_EXE
# WINDOWS_CLI_EXE is that of the x64 build or of the x86 one; the test command runs the check for
# each. Wine's environment (WINEPREFIX, WINEARCH, a running wineserver) is the caller's, a prefix
# of the program's architecture (WINEARCH=win32 for the x86 build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
linux_cli=$(realpath "$1")
windows_cli=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/migratus-parity-XXXXXX")
# The working folder set in the registry below goes with the folder.
cleanup() {
  wine reg delete 'HKCU\Software\Zelvar Systems\Verdano' /v WorkingDir /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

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
  # The working folder of each side is its own folder, so that the options file a doser
  # export creates lands there and is compared too: the hive's WorkingDir on Linux, the
  # registry's on Windows (in Wine's prefix, which is the test stage's own).
  linux_dir="$work/$name/linux" windows_dir="$work/$name/windows"
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"WorkingDir"="%s/"\r\n' \
    "$linux_dir" >"$work/user.reg"
  (cd "$linux_dir" &&
    MIGRATUS_USER_REGISTRY="$work/user.reg" MIGRATUS_MACHINE_REGISTRY="$work/machine.reg" \
      "$linux_cli" "${separators[@]}" "${examples[@]}" >/dev/null)
  wine reg add 'HKCU\Software\Zelvar Systems\Verdano' /v WorkingDir /t REG_SZ \
    /d "$(winepath -w "$windows_dir")\\" /f >/dev/null 2>&1
  (cd "$windows_dir" && wine "$windows_cli" "${separators[@]}" "${examples[@]}" >/dev/null)
  cmp "$linux_dir/_VD.ini" "$windows_dir/_VD.ini"
  count=$((count + 1))
  for e in "${examples[@]}"; do
    cmp "$work/$name/linux/$e.ini" "$work/$name/windows/$e.ini"
    count=$((count + 1))
  done
done
echo "windows-parity: $count export and options files equal byte for byte"
