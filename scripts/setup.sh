#!/usr/bin/env bash
# Installs the Debian packages that a command of the project needs, when missing.
#   scripts/setup.sh SET...
# Sets:
#   build       build the three programs (migratus-cli, Migratus, pv-finder)
#   test        build and run every test (scripts/test.sh): build, GoogleTest, Google
#               Benchmark, the fonts (Arial's metrics, and DejaVu Sans) and the desktop tools
#               the window's tests check, the network lab of pv-finder's end-to-end tests, the
#               de_DE.UTF-8 locale, and a FAT file system through FUSE (fusefat, dosfstools)
#               for the file replacement's tests
#   fuzz        clang and libFuzzer (scripts/fuzz-*.sh)
#   bench       the benchmarks (scripts/bench-*.sh): GoogleTest and Google Benchmark (the
#               benchmark programs are part of the test build), python3, time, the network lab
#               and nmap for pv-finder's comparison
#   screenshot  the window under Xvfb (scripts/screenshot.sh)
#   windows     the mingw-w64 cross builds (x64 and x86) and Wine (the Windows stage of
#               scripts/test.sh, run with MIGRATUS_WINDOWS_STAGE=1), with Xvfb for the window's
#               smoke test. Where the machine runs 32-bit programs (scripts/runs-32bit-programs.sh),
#               also 32-bit Wine, from Debian's i386 architecture, which this set then adds to the
#               machine's package architectures (dpkg --add-architecture i386). Elsewhere it is
#               left out: there it could not start, and Debian's `wine` would try it first for
#               every program, 64-bit ones included.
#   package     the packages of scripts/package.sh: NSIS and zip for Windows (and unzip, with
#               which scripts/windows-installer-test.sh reads the ZIPs), the Debian package's
#               tools (dpkg-shlibdeps, lintian)
# Every set includes build. Runs as root directly, else through sudo.
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config libfmt-dev libspdlog-dev
  libacl1-dev libattr1-dev qt6-base-dev qt6-base-dev-tools libgl-dev python3-markdown)
test=(libgtest-dev libbenchmark-dev locales fonts-liberation fonts-dejavu-core
  desktop-file-utils libxml2-utils shared-mime-info libglib2.0-bin
  iproute2 python3 python3-zeroconf avahi-daemon fusefat dosfstools)
# The mingw-w64 cross compiler of the POSIX thread model (GCC 12's win32 model has no
# std::thread), for x64 and x86, and Wine; Debian 12's command is `wine`, wine64 brings its
# 64-bit loader and wine32 (an i386 package) the 32-bit one. x11-utils: the installer's test
# sees that the window of a program under Wine is up (xwininfo).
windows=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine fonts-wine xvfb xauth
  x11-utils)
windows32=(wine32:i386)
package=(nsis zip unzip dpkg-dev lintian)
fuzz=(clang-14 libclang-rt-14-dev)
bench=(libgtest-dev libbenchmark-dev python3 time iproute2 python3-zeroconf nmap)
screenshot=(fonts-liberation xvfb xauth x11-utils imagemagick openbox)

if [ $# -eq 0 ]; then
  echo "usage: $0 build|test|fuzz|bench|screenshot|windows|package..." >&2
  exit 2
fi

packages=("${build[@]}")
locale=false
i386=false
for set in "$@"; do
  case "$set" in
    build) ;;
    test) packages+=("${test[@]}"); locale=true ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    screenshot) packages+=("${screenshot[@]}") ;;
    windows)
      packages+=("${windows[@]}")
      if bash "$(dirname "$0")/runs-32bit-programs.sh"; then
        packages+=("${windows32[@]}")
        i386=true
      else
        echo "setup: this machine does not run 32-bit programs: no 32-bit Wine"
      fi
      ;;
    package) packages+=("${package[@]}") ;;
    *) echo "$0: unknown set: $set" >&2; exit 2 ;;
  esac
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# 32-bit Wine is an i386 package: the machine's package architectures must include i386.
if $i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 package architecture (for 32-bit Wine)"
  as_root dpkg --add-architecture i386
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  # No package may start its service on the machine: avahi-daemon runs only inside the
  # pv-finder lab's network namespaces. A policy that refuses service starts, for the install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    as_root sh -c "printf '#!/bin/sh\nexit 101\n' >$policy && chmod 755 $policy"
    own_policy=1
  fi
  status=0
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    status=$?
  if [ "$own_policy" = 1 ]; then as_root rm -f "$policy"; fi
  [ "$status" = 0 ] || exit "$status"
fi

# A locale whose decimal separator is a comma, for the regional-separator tests.
if $locale && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "setup: generating de_DE.UTF-8"
  as_root sh -c 'sed -i "s/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/" /etc/locale.gen; grep -q "^de_DE.UTF-8 UTF-8" /etc/locale.gen || echo "de_DE.UTF-8 UTF-8" >> /etc/locale.gen; locale-gen >/dev/null'
fi
