#!/usr/bin/env bash
# Builds the converter's fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz-converter and runs each for the given number of
# seconds, one after the other, on a copy of its committed corpus.
#   scripts/fuzz-converter.sh SECONDS [TARGET...]
# Targets: export_writer profile_reader settings_store loader_fgs loader_fgd loader_vts
# loader_vta (all when none is named). The copies grow in build/fuzz-converter/corpus/<target>;
# findings land in build/fuzz-converter/artifacts/<target>/. Exits non-zero when a target found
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
cxx="${CXX_FUZZ:-clang++-14}"
all=(export_writer profile_reader settings_store loader_fgs loader_fgd loader_vts loader_vta)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

source_of() {
  case "$1" in
    settings_store) echo "platform/fuzz/settings_store_fuzz.cpp" ;;
    *) echo "converter/fuzz/$1_fuzz.cpp" ;;
  esac
}
for t in "${targets[@]}"; do
  [ -f "$root/$(source_of "$t")" ] || { echo "unknown target: $t" >&2; exit 2; }
done

# The library sources: everything of the core and the platform but tests and front ends.
libs=()
for f in "$root"/converter/core/*.cpp "$root"/platform/*.cpp; do
  case "$f" in *_test.cpp) continue ;; esac
  libs+=("${f#"$root"/}")
done

mkdir -p "$out"
flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-sanitize-recover=all -I$root"
{
  echo "cxx = $cxx"
  echo "flags = $flags"
  echo "rule cc"
  echo "  command = \$cxx \$flags \$san -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "rule link"
  echo "  command = \$cxx -fsanitize=fuzzer,address,undefined \$in -lfmt -o \$out"
  objs=()
  for f in "${libs[@]}"; do
    o="obj/${f//\//_}.o"
    echo "build $o: cc $root/$f"
    echo "  san = -fsanitize=fuzzer-no-link,address,undefined"
    objs+=("$o")
  done
  for t in "${all[@]}"; do
    echo "build obj/$t.o: cc $root/$(source_of "$t")"
    echo "  san = -fsanitize=fuzzer,address,undefined"
    echo "build $t: link obj/$t.o ${objs[*]}"
  done
} >"$out/build.ninja"
ninja -C "$out" -j"${JOBS:-2}" "${targets[@]}"
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

status=0
cd "$out"  # libFuzzer writes its logs into the current folder
for t in "${targets[@]}"; do
  mkdir -p "corpus/$t" "artifacts/$t"
  cp -n "$root/converter/fuzz/corpus/$t"/* "corpus/$t/" 2>/dev/null || true
  echo "== $t: ${seconds}s on corpus/$t"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "./$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="artifacts/$t/" "corpus/$t" 2>&1 | tee "$t.log" |
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done|stat::|==[0-9]+==ERROR|SUMMARY|fuzz check failed)'; then
    :
  fi
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then
    echo "== $t: FAULT, see $out/$t.log and $out/artifacts/$t/" >&2
    status=1
  fi
done
exit $status
