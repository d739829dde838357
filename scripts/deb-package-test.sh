#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made (dist/migratus_VERSION_*.deb):
#   scripts/deb-package-test.sh [PACKAGE.deb]
# its fields and computed dependencies, that it holds exactly the three programs, the desktop
# entry, the MIME package, the icon, the compressed manual pages, the user's manual with its
# pictures, the copyright file and the changelog, that the packaged migratus-cli runs, and that
# lintian reports no error (scripts/setup.sh package installs it).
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
# pv-finder opens pages, and the windows the manual, with xdg-open.
for recommended in xdg-utils fonts-liberation2; do
  grep -q "\b$recommended\b" <<<"$(field Recommends)" || fail "Recommends lacks $recommended"
done

expected="/usr/bin/Migratus
/usr/bin/migratus-cli
/usr/bin/pv-finder
/usr/share/applications/migratus.desktop
/usr/share/doc/migratus/changelog.gz
/usr/share/doc/migratus/copyright
/usr/share/doc/migratus/manual.html
/usr/share/doc/migratus/window-windows.png
/usr/share/doc/migratus/window.png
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
doc=$work/root/usr/share/doc/migratus
bash "$top/docs/manual_test.sh" "$doc/manual.html" || fail "the packaged manual is incomplete"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not version $version"
grep -q "^Copyright: .*The Migratus authors" "$doc/copyright" || fail "the copyright file names no authors"

echo "package: $(basename "$deb"), Depends: $depends"
echo "lintian:"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh package installs it)"
lintian_output=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "^running with root privileges") ||
  true
[ -z "$lintian_output" ] || echo "$lintian_output"
if grep -q "^E: " <<<"$lintian_output"; then
  fail "lintian reports errors"
fi
if [ "$failures" -gt 0 ]; then
  echo "Debian package: $failures failures"
  exit 1
fi
echo "Debian package: passed"
