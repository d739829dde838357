#!/usr/bin/env bash
# Builds the converter's and the platform's fuzz targets with clang (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer: the CMake option MIGRATUS_FUZZ) in build/fuzz-converter and
# runs each for the given number of seconds, one after the other, on a copy of its committed
# corpus.
#   scripts/fuzz-converter.sh SECONDS [TARGET...]
# Targets: export_writer profile_reader, loader_EXT for each input kind (loader_fgd ...),
# settings_store rollback_record (all when none is named). The copies grow in
# build/fuzz-converter/corpus/<target>; findings land in build/fuzz-converter/artifacts/<target>/. Exits non-zero when a target found
# a fault. Set FUZZ_BUILD_ONLY=1 to build without running.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${CONVERTER_FUZZ_DIR:-$root/build/fuzz-converter}"

bash "$root/scripts/setup.sh" fuzz
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DMIGRATUS_FUZZ=ON -DBUILD_TESTING=OFF \
  -DMIGRATUS_BUILD_GUI=OFF -DMIGRATUS_BUILD_PV_FINDER=OFF >/dev/null

# The fuzz targets of this build, as CMake lists them: fuzz_NAME, its program, its seed corpus.
declare -A program corpus
all=()
while IFS=$'\t' read -r target file seeds; do
  name="${target#fuzz_}"
  all+=("$name")
  program[$name]="$file"
  corpus[$name]="$seeds"
done <"$out/fuzz_targets.tsv"

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
  [ -n "${program[$t]:-}" ] || { echo "unknown target: $t (targets: ${all[*]})" >&2; exit 2; }
done
cmake --build "$out" -j"${JOBS:-2}" --target "${targets[@]/#/fuzz_}"
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

status=0
cd "$out"  # libFuzzer writes its logs into the current folder
for t in "${targets[@]}"; do
  mkdir -p "corpus/$t" "artifacts/$t"
  cp -n "${corpus[$t]}"/* "corpus/$t/" 2>/dev/null || true
  echo "== $t: ${seconds}s on corpus/$t"
  fault=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "${program[$t]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="artifacts/$t/" "corpus/$t" >"$t.log" 2>&1 || fault=1
  grep -E '^(#[0-9]+[[:space:]]+DONE|Done|stat::|==[0-9]+==ERROR|SUMMARY|fuzz check failed)' \
    "$t.log" || true
  if [ "$fault" -ne 0 ]; then
    echo "== $t: FAULT, see $out/$t.log and $out/artifacts/$t/" >&2
    status=1
  fi
done
exit $status
