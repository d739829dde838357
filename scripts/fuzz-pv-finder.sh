#!/usr/bin/env bash
# Builds pv-finder's packet fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: the CMake option MIGRATUS_FUZZ) in build/pvf-fuzz and runs it for
# the given number of seconds. It feeds packets to the parser in-process: no network.
#   scripts/fuzz-pv-finder.sh [SECONDS] [JOBS]
# The committed seed corpus is copied into the build folder and grown there; crashes are
# written there too. Exits non-zero when the fuzzer found a fault.
set -euo pipefail

seconds="${1:-60}"
jobs="${2:-1}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${PVF_FUZZ_DIR:-$root/build/pvf-fuzz}"
target=pv-finder-fuzz

bash "$root/scripts/setup.sh" fuzz
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DMIGRATUS_FUZZ=ON -DBUILD_TESTING=OFF \
  -DMIGRATUS_BUILD_GUI=OFF -DMIGRATUS_BUILD_PV_FINDER=ON >/dev/null
cmake --build "$out" -j"${JOBS:-2}" --target "$target"
# Its program and seed corpus, as CMake lists them.
IFS=$'\t' read -r _ program seeds < <(grep "^$target"$'\t' "$out/fuzz_targets.tsv")

mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$seeds"/* "$out/corpus/" 2>/dev/null || true

parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
echo "fuzz: running for ${seconds}s (${jobs} job(s)), corpus $out/corpus"
cd "$out"  # libFuzzer writes its job logs into the current folder
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=9000 -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "${parallel[@]}" "$out/corpus"
