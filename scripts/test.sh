#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: once in a release build, once in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer. Both treat warnings as errors
# (MIGRATUS_WERROR); the first uses the Release build type, as packagers do, so that warnings of
# the highest optimisation level are caught here. The options that decide what is built are
# given every time, so that a build folder configured otherwise before (say, without
# BUILD_TESTING by scripts/run-examples.sh) still builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh test

jobs=${JOBS:-2}
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIGRATUS_WERROR=ON \
  -DBUILD_TESTING=ON -DMIGRATUS_BUILD_GUI=ON -DMIGRATUS_BUILD_PV_FINDER=ON \
  -DMIGRATUS_BUILD_BENCHMARKS=ON -DMIGRATUS_SANITIZE=OFF -DMIGRATUS_FUZZ=OFF >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure --no-tests=error -j"$jobs"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIGRATUS_SANITIZE=ON \
  -DMIGRATUS_WERROR=ON -DBUILD_TESTING=ON -DMIGRATUS_BUILD_GUI=ON -DMIGRATUS_BUILD_PV_FINDER=ON \
  -DMIGRATUS_BUILD_BENCHMARKS=OFF -DMIGRATUS_FUZZ=OFF >/dev/null
cmake --build build/asan -j"$jobs"
# The network lab tests run once, in the release build above.
ctest --test-dir build/asan --output-on-failure --no-tests=error -j"$jobs" -LE lab
