#!/usr/bin/env bash
# Checks that Windows 7 SP1 can load the programs we ship: every function each .exe imports must
# be in packaging/windows/windows7-imports.txt (functions that Windows 7 SP1 has, 32-bit and
# 64-bit) or in the list of the program's own architecture (windows7-imports-x64.txt or -x86.txt:
# GetWindowLongPtrW, say, which 32-bit Windows does not export), and so must every DLL. A DLL that Windows 7 lacks (api-ms-win-*, shcore.dll, the UCRT) or a newer function
# (GetDpiForWindow, say) makes the loader refuse the program there, before it shows anything.
# The programs are those of the 64-bit build (x64) or of the 32-bit one (x86): each is read with
# the tools of its own architecture.
#   scripts/windows-imports-check.sh PROGRAM.exe...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
lists="$top/packaging/windows/windows7-imports"
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM.exe..." >&2; exit 2; }

# "dll function" per line, DLL names in lower case, of the lists given.
allowed() { grep -hv '^#' "$@" | awk 'NF == 2 {print tolower($1), $2}' | sort -u; }
status=0
for program in "$@"; do
  # The architecture from the PE header's machine field (at the offset in 0x3c).
  header=$(od -An -tu4 -j60 -N4 "$program" 2>/dev/null | tr -d ' ' || true)
  case "$(od -An -tx2 -j$((${header:-0} + 4)) -N2 "$program" 2>/dev/null | tr -d ' ')" in
    8664) arch=x64 objdump=x86_64-w64-mingw32-objdump ;;
    014c) arch=x86 objdump=i686-w64-mingw32-objdump ;;
    *) echo "$program: not a Windows program for x64 or x86" >&2; status=1; continue ;;
  esac
  imports=$("$objdump" -p "$program" |
    awk '/DLL Name:/ {dll = tolower($3); next}
         dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll, $3}
         /^$/ {dll = ""}' | sort -u)
  [ -n "$imports" ] || { echo "$program: no imports found" >&2; status=1; continue; }
  missing=$(comm -23 <(printf '%s\n' "$imports") <(allowed "$lists.txt" "$lists-$arch.txt"))
  if [ -n "$missing" ]; then
    echo "$(basename "$program") ($arch): imports that Windows 7 SP1 lacks (or that are not checked yet):" >&2
    sed 's/^/  /' <<<"$missing" >&2
    status=1
  else
    echo "$(basename "$program") ($arch): $(wc -l <<<"$imports") imports, all on Windows 7 SP1"
  fi
done
exit $status
