#!/usr/bin/env bash
# Measures pv-finder's deep scan in a lab of network namespaces (root needed) and prints the
# figures in one run:
#   - a silent /24 (nothing listens on port 3333): wall time, CPU time, peak resident size of
#     one scan, three times; the bound is 1.02 × 6 s (three rounds of 100 probes of 2 s);
#   - a /16 walked for 30 seconds: peak resident size;
#   - the whole program (-wait 0 -open false) on the silent /24: wall, CPU, peak size;
#   - nmap on the same /24 with the closest settings, when nmap is installed;
#   - 200 devices announced by python-zeroconf: the seconds from the browse's start to the last
#     of them found, with pages opened (a fake xdg-open records them) and without, against
#     python-zeroconf's own ServiceBrowser resolving all 200, and pv-finder.exe under Wine when
#     WINDOWS_BUILD_DIR is given (with its prepared prefix, wineprefix, as the lab tests use it);
#     five rounds, then the medians' ratios. Bounds: pages on <= 1.0 x python-zeroconf,
#     the .exe <= 2 x the Linux build.
#   - a host flooding the network with announcements: when the device is found, when the browse
#     ends, CPU time, with and without the flood.
#   scripts/bench-pv-finder.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]     (default build/pvf)
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/pvf}"
windows_build="${2:-}"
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
lab_cleanup

echo "== 200 devices (python-zeroconf): seconds from the browse's start to the last one found"
LAB_TMP="$(mktemp -d /tmp/pvf-lab.XXXXXX)"  # the clean-up above removed the lab's folder
lab_create 29
lab_start_devices announce "" --many 200 || exit 1
timing="$root/cmd/pv-finder/lab/browse_timing.py"
fakebin="$LAB_TMP/bin"
mkdir -p "$fakebin"
printf '#!/bin/sh\necho "$1" >> "%s"\n' "$LAB_TMP/urls" >"$fakebin/xdg-open"
chmod +x "$fakebin/xdg-open"
# Runs a finder (the command given) in the client namespace; prints the seconds to the 200th
# device, and how many pages the fake opener recorded.
finder_time() {
  local seconds
  : >"$LAB_TMP/urls"
  ip netns exec "$LAB_CLIENT" env PATH="$fakebin:$PATH" timeout 120 "$@" 2>&1 >/dev/null |
    "$LAB_PYTHON" "$timing" stamp "$LAB_TMP/timed.log"
  seconds="$("$LAB_PYTHON" "$timing" finder "$LAB_TMP/timed.log" 200)" || seconds=NaN
  sleep 1  # the last pages of Wine's browser launcher
  echo "$seconds $(sort -u "$LAB_TMP/urls" | wc -l)"
}
exe=""
if [ -n "$windows_build" ]; then
  exe="$(find "$windows_build" -type f -name pv-finder.exe | head -1)"
  export LAB_WINE_TEMPLATE="$windows_build/wineprefix"
  LAB_WINE_NETWORK_READY="$(find "$windows_build" -type f -name lab-network-ready.exe | head -1)"
  export LAB_WINE_NETWORK_READY
  if [ -z "$exe" ] || ! command -v wine >/dev/null; then
    echo "no pv-finder.exe in $windows_build, or no wine: no Windows figures"
    exe=""
  else
    # Wine's server in the client namespace, seeing the fake xdg-open.
    PATH="$fakebin:$PATH" lab_wine_start "$LAB_CLIENT"
  fi
fi
on=() off=() zc=() wine=() wine_off=()
for round in 1 2 3 4 5; do
  read -r t pages < <(finder_time "$finder" -wait 4 -open all)
  on+=("$t")
  echo "round $round: pv-finder pages on ${t} s ($pages pages)"
  read -r t pages < <(finder_time "$finder" -wait 4 -open false)
  off+=("$t")
  echo "round $round: pv-finder pages off ${t} s ($pages pages)"
  t="$(ip netns exec "$LAB_CLIENT" "$LAB_PYTHON" "$timing" zeroconf 200)" || t=NaN
  zc+=("$t")
  echo "round $round: python-zeroconf ServiceBrowser ${t} s"
  if [ -n "$exe" ]; then
    read -r t pages < <(finder_time wine "$exe" -wait 4 -open all)
    wine+=("$t")
    echo "round $round: pv-finder.exe under Wine, pages on ${t} s ($pages pages)"
    read -r t pages < <(finder_time wine "$exe" -wait 4 -open false)
    wine_off+=("$t")
    echo "round $round: pv-finder.exe under Wine, pages off ${t} s ($pages pages)"
  fi
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
m_on="$(median "${on[@]}")" m_off="$(median "${off[@]}")" m_zc="$(median "${zc[@]}")"
echo "medians: pages on ${m_on} s, pages off ${m_off} s, python-zeroconf ${m_zc} s"
awk -v on="$m_on" -v off="$m_off" -v zc="$m_zc" 'BEGIN {
  printf "ratio pages on / python-zeroconf = %.2f (bound 1.0)\n", on / zc
  printf "ratio pages off / python-zeroconf = %.2f\n", off / zc }'
if [ -n "$exe" ]; then
  m_wine="$(median "${wine[@]}")" m_wine_off="$(median "${wine_off[@]}")"
  echo "medians: pv-finder.exe under Wine, pages on ${m_wine} s, pages off ${m_wine_off} s"
  awk -v wine="$m_wine" -v on="$m_on" -v wine_off="$m_wine_off" -v off="$m_off" 'BEGIN {
    printf "ratio pv-finder.exe under Wine / Linux build, pages on = %.2f (bound 2.0)\n", wine / on
    printf "ratio pv-finder.exe under Wine / Linux build, pages off = %.2f\n", wine_off / off }'
fi
lab_cleanup

# A host of the network that announces without end (lab/junk_flood.py: 100 responses a second,
# each with 100 pointers to new "Junk N (Portavo)" instances) beside the lab's devices. Each run
# is the whole program with -wait 6 -open false; it prints when the device greenhouse was found,
# counted from the browse's start (when the first scan's last line was logged), when the browse
# ended, and pv-finder's CPU time and peak size. The runs without the flood come first, then
# those with it, and the ratios of the medians.
flood_wait=6
flood_run() {
  local log="$LAB_TMP/bench-finder.log" timing="$LAB_TMP/bench-time" now start="" found="" ended=""
  : >"$log"
  ip netns exec "$LAB_CLIENT" timeout 90 /usr/bin/time -o "$timing" -f "%U %S %M" \
    "$finder" -wait "$flood_wait" -open false 2>"$log" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(date +%s%N)
    [ -n "$start" ] || ! grep -q 'Skipping IPV6 network fe80::' "$log" || start=$now
    if [ -n "$start" ]; then
      [ -n "$found" ] || ! grep -q 'Found Porttavo device greenhouse' "$log" || found=$now
      [ -n "$ended" ] || ! grep -q 'No more devices found' "$log" || ended=$now
    fi
    sleep 0.02
  done
  wait "$pid"
  read -r user sys rss <"$timing"
  awk -v s="${start:-0}" -v f="${found:-0}" -v e="${ended:-0}" -v u="$user" -v y="$sys" -v r="$rss" \
    -v w="$flood_wait" -v label="$1" 'BEGIN {
      device = f > 0 ? sprintf("%.2f", (f - s) / 1e9) : "never"
      printf "%s device_s=%s browse_s=%.2f wait_s=%d cpu_s=%.2f peak_rss_kib=%d\n",
             label, device, (e - s) / 1e9, w, u + y, r }' | tee -a "$LAB_TMP/flood-figures"
}

echo "== a host flooding the network: the device found within -wait $flood_wait, cpu < 1 s"
LAB_TMP="$(mktemp -d /tmp/pvf-lab.XXXXXX)"  # the clean-up above removed the first one
lab_create 29
lab_start_devices announce || exit 1
for run in 1 2 3; do flood_run quiet; done
lab_start_junk_flood 100 || exit 1
for run in 1 2 3; do flood_run flood; done
awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[$1, kv[1], ++n[$1, kv[1]]] = kv[2] } }
  function median(label, key,   k, m, a, t) {
    m = n[label, key]
    for (k = 1; k <= m; k++) a[k] = v[label, key, k] + 0
    for (k = 1; k <= m; k++) for (t = k + 1; t <= m; t++) if (a[t] < a[k]) { x = a[k]; a[k] = a[t]; a[t] = x }
    return a[int((m + 1) / 2)]
  }
  END {
    printf "flood/quiet (medians): device found %.2fx, browse %.2fx, cpu %.2fx\n",
      median("flood", "device_s") / median("quiet", "device_s"),
      median("flood", "browse_s") / median("quiet", "browse_s"),
      median("flood", "cpu_s") / (median("quiet", "cpu_s") > 0 ? median("quiet", "cpu_s") : 0.01)
  }' "$LAB_TMP/flood-figures"
