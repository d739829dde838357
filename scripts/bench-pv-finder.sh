#!/usr/bin/env bash
# Measures pv-finder's deep scan in a lab of network namespaces (root needed) and prints the
# figures in one run:
#   - a silent /24 (nothing listens on port 3333): wall time, CPU time, peak resident size of
#     one scan, three times; the bound is 1.02 × 6 s (three rounds of 100 probes of 2 s);
#   - a /16 walked for 30 seconds: peak resident size;
#   - the whole program (-wait 0 -open false) on the silent /24: wall, CPU, peak size;
#   - nmap on the same /24 with the closest settings, when nmap is installed.
#   scripts/bench-pv-finder.sh [BUILD_DIR]     (default build/pvf)
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/pvf}"
bash "$root/scripts/setup.sh" bench || exit 1
cmake --build "$build" --target pv-finder pv-finder-bench -j2 >/dev/null || exit 1
bench="$(find "$build" -type f -name pv-finder-bench -perm -u+x | head -1)"
finder="$(dirname "$bench")/pv-finder"
[ -x "$bench" ] && [ -x "$finder" ] || { echo "bench: binaries not found in $build" >&2; exit 1; }

LAB_CASE=bench
source "$root/cmd/pv-finder/lab/lab.sh"
CI=false lab_init  # a benchmark is never a CI test: skip where no lab can be made

echo "== silent /24: one deep scan (pv-finder-bench), bound wall <= 6.12 s, cpu <= 0.05 s, rss <= 10 MiB"
lab_create 24
scan24="${LAB_CLIENT_IP}/24"
for run in 1 2 3; do
  ip netns exec "$LAB_CLIENT" "$bench" "$scan24"
done

echo "== whole program on the silent /24 (two scans, -wait 0, 1 s pause)"
ip netns exec "$LAB_CLIENT" /usr/bin/time -f "pv-finder wall_s=%e cpu_s=%U+%S peak_rss_kib=%M" \
  "$finder" -wait 0 -open false 2>&1 | grep -E "^pv-finder wall" || true

if command -v nmap >/dev/null; then
  echo "== nmap on the same /24: -n -Pn -sT -p3333, parallelism 100, 2 s time-out, no retries"
  for run in 1 2 3; do
    ip netns exec "$LAB_CLIENT" /usr/bin/time -f "nmap wall_s=%e cpu_s=%U+%S peak_rss_kib=%M" \
      nmap -n -Pn -sT -p3333 --min-parallelism 100 --max-parallelism 100 --max-retries 0 \
      --min-rtt-timeout 2s --initial-rtt-timeout 2s --max-rtt-timeout 2s --min-hostgroup 256 --max-hostgroup 256 \
      "${LAB_NET}" 2>&1 | grep -E "^nmap wall|Nmap done" || true
  done
else
  echo "== nmap is not installed: no comparison"
fi
lab_cleanup

echo "== /16 walked for 30 s (pv-finder-bench), bound rss <= 10 MiB"
lab_create 16
ip netns exec "$LAB_CLIENT" "$bench" "${LAB_CLIENT_IP}/16" 30
