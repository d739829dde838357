#!/usr/bin/env bash
# Checks a made user's manual, in the build folder or as a package installs it:
#   docs/manual_test.sh MANUAL.html
# It is a whole page with its title, every chapter a grower needs is there, every link inside
# the page leads to a heading, and every picture it shows is beside it.
set -euo pipefail
html=$1
folder=$(dirname "$html")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$html" ] || { echo "FAIL: no $html"; exit 1; }
grep -q '^<title>Migratus .* user.s manual</title>$' "$html" || fail "no title"
grep -q '</html>' "$html" || fail "the page is not whole"
for chapter in "Installing and removing" "Converting files" "Where the export files go" \
               "Messages and what to do" "The working folder and the options file" \
               "Finding the bridge devices" "Troubleshooting"; do
  grep -q "<h2 id=\"[^\"]*\">$chapter" "$html" || fail "no chapter \"$chapter\""
done
for anchor in $(grep -o 'href="#[^"]*"' "$html" | sed 's/^href="#//; s/"$//' | sort -u); do
  grep -q "id=\"$anchor\"" "$html" || fail "the link #$anchor leads nowhere"
done
pictures=$(grep -o '<img [^>]*src="[^"]*"' "$html" | sed 's/.*src="//; s/"$//' | sort -u)
[ -n "$pictures" ] || fail "no pictures"
for picture in $pictures; do
  [ -f "$folder/$picture" ] || fail "the picture $picture is not beside the page"
done
if [ "$failures" -gt 0 ]; then
  echo "manual: $failures failures"
  exit 1
fi
echo "manual: passed"
