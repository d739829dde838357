#!/usr/bin/env bash
# Packages the same build once more and compares the result with what scripts/package.sh made
# in dist/ just before, with the same MIGRATUS_DEB_BUILD / MIGRATUS_WINDOWS_BUILD:
#   scripts/package-reproducible-test.sh deb|windows...
# Every package must come out byte for byte the same, and dist/SHA256SUMS must hold the
# checksum of each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(migratus VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
again=$(mktemp -d)
trap 'rm -rf "$again"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

packages=()
for kind in "$@"; do
  case "$kind" in
    deb) packages+=("migratus_${version}_amd64.deb") ;;
    windows) packages+=("Migratus-$version-setup.exe" "Migratus-$version-windows-x64.zip"
                     "Migratus-$version-windows-x86.zip") ;;
    *) echo "usage: $0 deb|windows..." >&2; exit 2 ;;
  esac
done
[ ${#packages[@]} -gt 0 ] || { echo "usage: $0 deb|windows..." >&2; exit 2; }

MIGRATUS_DIST="$again" bash "$top/scripts/package.sh" "$@" >/dev/null
for package in "${packages[@]}"; do
  cmp "$top/dist/$package" "$again/$package" || fail "$package differs when packaged again"
  (cd "$top/dist" && grep -q " $package\$" SHA256SUMS && grep " $package\$" SHA256SUMS |
    sha256sum --check --quiet) || fail "SHA256SUMS lacks $package or holds another checksum"
done
if [ "$failures" -gt 0 ]; then
  echo "reproducible packages: $failures failures"
  exit 1
fi
echo "reproducible packages: passed (${packages[*]})"
