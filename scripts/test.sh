#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: once in a release build, once in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, and once in each Windows build
# (mingw-w64, x64 and x86) under Wine. All treat warnings as errors (MIGRATUS_WERROR); the first uses the Release build type, as packagers do, so that warnings of
# the highest optimisation level are caught here. The options that decide what is built are
# given every time, so that a build folder configured otherwise before (say, without
# BUILD_TESTING by scripts/run-examples.sh) still builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh test

jobs=${JOBS:-2}
# The network lab's cases mostly wait (for the devices' answers, for pv-finder's own window), so
# three times as many of them run at once as of the other tests.
lab_jobs=$((jobs * 3))
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Each stage prints its time at its end ("== release build: N s").
stage_start=$SECONDS
stage_done() { echo "== $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

echo "== release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIGRATUS_WERROR=ON \
  -DBUILD_TESTING=ON -DMIGRATUS_BUILD_GUI=ON -DMIGRATUS_BUILD_PV_FINDER=ON \
  -DMIGRATUS_BUILD_BENCHMARKS=ON -DMIGRATUS_SANITIZE=OFF -DMIGRATUS_FUZZ=OFF >/dev/null
cmake --build build/release -j"$jobs"
bash scripts/test-timeouts-check.sh build/release
ctest --test-dir build/release --output-on-failure --no-tests=error -j"$jobs" -LE lab
ctest --test-dir build/release --output-on-failure --no-tests=error -j"$lab_jobs" -L lab
# The Debian package of that build, and its check.
MIGRATUS_DEB_BUILD=build/release bash scripts/package.sh deb
bash scripts/deb-package-test.sh
MIGRATUS_DEB_BUILD=build/release bash scripts/package-reproducible-test.sh deb
stage_done "release build"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIGRATUS_SANITIZE=ON \
  -DMIGRATUS_WERROR=ON -DBUILD_TESTING=ON -DMIGRATUS_BUILD_GUI=ON -DMIGRATUS_BUILD_PV_FINDER=ON \
  -DMIGRATUS_BUILD_BENCHMARKS=OFF -DMIGRATUS_FUZZ=OFF >/dev/null
cmake --build build/asan -j"$jobs"
bash scripts/test-timeouts-check.sh build/asan
# The network lab tests run once, in the release build above.
ctest --test-dir build/asan --output-on-failure --no-tests=error -j"$jobs" -LE lab
stage_done "sanitizer build (ASan + UBSan)"

# The Windows builds, 64-bit (x64) and 32-bit (x86), their tests under Wine, and the comparison
# of their exports with the Linux program's. MIGRATUS_WINDOWS_STAGE=0 leaves it out (for a
# quicker run while developing).
if [ "${MIGRATUS_WINDOWS_STAGE:-1}" = 1 ]; then
  echo "== Windows builds (mingw-w64, x64 and x86), tests under Wine"
  bash scripts/setup.sh windows
  cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DMIGRATUS_WERROR=ON -DBUILD_TESTING=ON \
    -DMIGRATUS_BUILD_PV_FINDER=ON -DMIGRATUS_BUILD_GUI=ON >/dev/null
  cmake --build build/windows -j"$jobs"
  bash scripts/test-timeouts-check.sh build/windows
  # The x86 tests run where the machine runs 32-bit programs; elsewhere the x86 build is that of
  # the programs the installer ships, and no time goes into tests that cannot run.
  runs_32bit=OFF
  if bash scripts/runs-32bit-programs.sh; then runs_32bit=ON; fi
  cmake -S . -B build/windows-x86 -G Ninja --toolchain cmake/mingw-w64-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DMIGRATUS_WERROR=ON -DBUILD_TESTING=$runs_32bit \
    -DMIGRATUS_BUILD_PV_FINDER=ON -DMIGRATUS_BUILD_GUI=ON >/dev/null
  cmake --build build/windows-x86 -j"$jobs"
  if [ "$runs_32bit" = ON ]; then bash scripts/test-timeouts-check.sh build/windows-x86; fi
  # The programs we ship import nothing that Windows 7 SP1 lacks.
  for build in build/windows build/windows-x86; do
    bash scripts/windows-imports-check.sh "$build"/converter/Migratus.exe \
      "$build"/converter/migratus-cli.exe "$build"/cmd/pv-finder/pv-finder.exe
  done
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine stores Windows file names in the charset of the Unix locale: without a UTF-8 one (a bare
  # CI machine has no LANG) no name beyond ASCII can be made.
  export LANG=C.UTF-8
  unset LC_ALL
  unset DISPLAY
  # Wine's server and services are started with their standard streams on /dev/null and no other
  # descriptor of ours open: one started by a call whose output is captured (ctest's) keeps that
  # pipe open, and the reader waits for an end of file that never comes. Each build has its
  # prefix in its build folder; the server of each prefix started here is ended however the
  # stage ends.
  wine_prefixes=()
  stop_wine() {
    local prefix
    for prefix in "${wine_prefixes[@]}"; do
      WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true
    done
  }
  trap stop_wine EXIT
  # Starts the prefix of WINEPREFIX (of the kind WINEARCH says). The prefix is made first, and
  # its server waited for, so that its registry is on disk: the lab's prefixes are copies of it.
  # Then a server that stays for the tests, and its services.
  start_wine() {
    wine_prefixes+=("$WINEPREFIX")
    mkdir -p "$WINEPREFIX"
    wine wineboot --init </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
    wineserver -w
    wineserver -p </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
    wine wineboot </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
  }
  start=$SECONDS
  export WINEPREFIX="$top/build/windows/wineprefix"
  start_wine
  # pv-finder's lab tests run pv-finder.exe in the lab's namespaces under a Wine server of their
  # own started there, with a copy of this prefix's registry (cmd/pv-finder/lab/lab.sh).
  ctest --test-dir build/windows --output-on-failure --no-tests=error -j"$jobs" -LE lab
  ctest --test-dir build/windows --output-on-failure --no-tests=error -j"$lab_jobs" -L lab
  bash scripts/windows-parity.sh build/release/converter/migratus-cli \
    build/windows/converter/migratus-cli.exe
  echo "== Windows x64 tests under Wine: $((SECONDS - start)) s"
  # The x86 build under 32-bit Wine, in a 32-bit prefix: its unit tests, the CLI tests and the
  # parity check. The network lab and the window's smoke test are the x64 build's only. A machine
  # that runs no 32-bit programs (some virtual machines' kernels) has no 32-bit Wine.
  if [ "$runs_32bit" = ON ]; then
    start=$SECONDS
    export WINEPREFIX="$top/build/windows-x86/wineprefix" WINEARCH=win32
    start_wine
    ctest --test-dir build/windows-x86 --output-on-failure --no-tests=error -j"$jobs" \
      -LE 'lab|window'
    bash scripts/windows-parity.sh build/release/converter/migratus-cli \
      build/windows-x86/converter/migratus-cli.exe
    wineserver -k </dev/null >/dev/null 2>&1 || true
    unset WINEPREFIX WINEARCH
    echo "== Windows x86 tests under 32-bit Wine: $((SECONDS - start)) s"
  else
    echo "== Windows x86 tests under 32-bit Wine: skipped, this machine runs no 32-bit programs"
  fi
  # The installer and the ZIPs, and the installer's round trip in Wine prefixes of its own.
  start=$SECONDS
  export MIGRATUS_WINDOWS_BUILD=build/windows MIGRATUS_WINDOWS_X86_BUILD=build/windows-x86
  bash scripts/package.sh windows
  bash scripts/package-reproducible-test.sh windows
  bash scripts/windows-installer-test.sh
  echo "== Windows packages and the installer's round trip: $((SECONDS - start)) s"
  stage_done "Windows builds, tests under Wine"
fi
echo "== all stages: $SECONDS s"
