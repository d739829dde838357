#!/usr/bin/env bash
# Builds pv-finder's packet fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for the given number of seconds.
#   scripts/fuzz-pv-finder.sh [SECONDS] [JOBS]
# The committed seed corpus is copied into the build folder and grown there; crashes are
# written there too. Exits non-zero when the fuzzer found a fault.
set -euo pipefail

seconds="${1:-60}"
jobs="${2:-1}"
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/cmd/pv-finder"
out="${PVF_FUZZ_DIR:-$root/build/pvf-fuzz}"
cxx="${CXX_FUZZ:-clang++-14}"

mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$src"/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true

"$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src" \
  "$src/fuzz/packet_fuzz.cpp" "$src/dns_packet.cpp" "$src/mdns_session.cpp" "$src/ip.cpp" \
  -o "$out/packet-fuzz"

parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
echo "fuzz: running for ${seconds}s (${jobs} job(s)), corpus $out/corpus"
cd "$out"  # libFuzzer writes its job logs into the current folder
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/packet-fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=9000 -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "${parallel[@]}" "$out/corpus"
