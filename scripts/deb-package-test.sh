#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made (dist/migratus_VERSION_*.deb):
#   scripts/deb-package-test.sh [PACKAGE.deb]
# its fields and computed dependencies, that it holds exactly the three programs, the desktop
# entry, the MIME package, the icon and the compressed manual pages, and that the packaged
# migratus-cli runs; then lists what lintian reports, when lintian is installed (not a failure).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(migratus VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
deb=${1:-$(ls "$top"/dist/migratus_"$version"_*.deb)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = migratus ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version)"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

expected="/usr/bin/Migratus
/usr/bin/migratus-cli
/usr/bin/pv-finder
/usr/share/applications/migratus.desktop
/usr/share/icons/hicolor/scalable/apps/migratus.svg
/usr/share/man/man1/Migratus.1.gz
/usr/share/man/man1/migratus-cli.1.gz
/usr/share/man/man1/pv-finder.1.gz
/usr/share/mime/packages/migratus.xml"
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort)
if [ "$files" != "$expected" ]; then
  fail "contents differ from the expected list:"
  diff <(echo "$expected") <(echo "$files") || true
fi
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ && $2 != "root/root" {print}' | grep . &&
  fail "files not owned by root"

dpkg-deb --extract "$deb" "$work/root"
gzip -t "$work"/root/usr/share/man/man1/*.gz || fail "a manual page is not valid gzip"
"$work/root/usr/bin/migratus-cli" --version | grep -q "^migratus-cli $version$" ||
  fail "the packaged migratus-cli does not run"
desktop-file-validate "$work/root/usr/share/applications/migratus.desktop" ||
  fail "the desktop entry is not valid"

echo "package: $(basename "$deb"), Depends: $depends"
if command -v lintian >/dev/null; then
  echo "lintian:"
  lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "^running with root privileges" || true
fi
if [ "$failures" -gt 0 ]; then
  echo "Debian package: $failures failures"
  exit 1
fi
echo "Debian package: passed"
