#!/usr/bin/env bash
# The converter's batch, scale and odd-file benchmarks (scripts/bench_converter.py), run against
# migratus-cli of a release build (build/bench, made here).
#
# Batch: 1,000 input files of each kind (variants of examples/) are converted fresh by
# migratus-cli, in batches of many files per invocation, then converted again in place. Each
# pass is compared, in the same run, with a baseline that writes the same export bytes to the
# same number of files as durably as the converter does (temporary file, flush to disk, rename,
# folder flushed). Prints the time ratios and the converter's user CPU per file.
# Targets: fresh <= 1.5 x baseline, in place <= 2 x baseline, user CPU <= 100 us per file.
#
# Scale: a ".vta" of 0.25, 0.5 and 1 MB is converted fresh and again in place; prints the time
# ratios between the sizes (2.0 for linear growth) and the peak RSS against the export file's
# size (target <= 4 x).
#
# Odd files: one conversion each next to a 50 MB file of an odd shape: an existing export of
# blank lines, an existing export of unique keys ("k123=1"), an options file of blank lines (a
# ".fgs"), and a user hive of blank lines, with "WorkingDir" (read only) and without it (the
# working folder is written back to it). Prints the peak RSS against 4 x (old + new bytes) +
# 10 MB, where old counts the files there before the run and new the files it writes (target
# <= 1).
#
#   scripts/bench-converter.sh [FILES_PER_KIND [BATCH [RUNS]]]   (defaults 1000, 250 and 3)
# BENCH_PARTS picks the parts to run (default "batch scale odd").
# The batch passes run RUNS times (fresh, then in place); the medians are reported, since the
# machine may be shared.
# The files live in a temporary folder (under $TMPDIR, else /tmp) that is removed afterwards;
# the settings store and the options file are kept in it too (MIGRATUS_USER_REGISTRY,
# MIGRATUS_MACHINE_REGISTRY and a WorkingDir there).
set -euo pipefail

files="${1:-1000}"
batch="${2:-250}"
repeat="${3:-3}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build/bench}"

bash "$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIGRATUS_BUILD_GUI=OFF \
  -DMIGRATUS_BUILD_PV_FINDER=OFF -DBUILD_TESTING=ON -DMIGRATUS_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target migratus-cli durable_write_baseline >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/migratus-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"WorkingDir"="%s/"\r\n' \
  "$work" >"$work/user.reg"
export MIGRATUS_USER_REGISTRY="$work/user.reg"
export MIGRATUS_MACHINE_REGISTRY="$work/machine.reg"
export LC_ALL=C

python3 "$root/scripts/bench_converter.py" "$root" "$build/converter/migratus-cli" \
  "$build/converter/durable_write_baseline" "$work" "$files" "$batch" "$repeat" \
  "${BENCH_PARTS:-batch scale odd}"
