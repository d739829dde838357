#!/usr/bin/env bash
# Makes the packages users install into dist/:
#   scripts/package.sh [deb] [windows]        (both when none is named)
# deb      the Debian package of the three programs, by CPack (dist/migratus_VERSION_amd64.deb)
# windows  the installer made with NSIS (dist/Migratus-VERSION-setup.exe) and a plain ZIP of the
#          .exe files (dist/Migratus-VERSION-windows-x64.zip), from the mingw-w64 cross build
# The builds are build/package and build/windows-package (Release, without the tests), or the
# folders in MIGRATUS_DEB_BUILD and MIGRATUS_WINDOWS_BUILD (the test command passes its own).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb windows)
jobs=${JOBS:-2}
version=$(sed -n 's/^project(migratus VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p dist

for kind in "${kinds[@]}"; do
  case "$kind" in
    deb)
      bash scripts/setup.sh package
      build=${MIGRATUS_DEB_BUILD:-build/package}
      if [ -z "${MIGRATUS_DEB_BUILD:-}" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
          -DMIGRATUS_BUILD_GUI=ON -DMIGRATUS_BUILD_PV_FINDER=ON >/dev/null
      fi
      cmake --build "$build" -j"$jobs"
      # CPack stages the install tree under /usr, whatever prefix the build folder has.
      (cd "$build" && cpack -G DEB -B "$top/build/cpack" >/dev/null)
      deb=$(ls "$top"/build/cpack/migratus_"$version"_*.deb)
      cp "$deb" "dist/$(basename "$deb").part"
      mv -f "dist/$(basename "$deb").part" "dist/$(basename "$deb")"
      echo "package: dist/$(basename "$deb")"
      ;;
    windows)
      bash scripts/setup.sh windows package
      build=${MIGRATUS_WINDOWS_BUILD:-build/windows-package}
      if [ -z "${MIGRATUS_WINDOWS_BUILD:-}" ]; then
        cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
          -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMIGRATUS_BUILD_GUI=ON \
          -DMIGRATUS_BUILD_PV_FINDER=ON >/dev/null
      fi
      cmake --build "$build" -j"$jobs"
      stage=$(mktemp -d)
      trap 'rm -rf "$stage"' EXIT
      cmake --install "$build" --prefix "$stage" --strip >/dev/null
      programs=(Migratus.exe migratus-cli.exe pv-finder.exe)
      for program in "${programs[@]}"; do
        [ -f "$stage/bin/$program" ] || { echo "package: $program was not built" >&2; exit 1; }
      done
      setup="dist/Migratus-$version-setup.exe"
      zip="dist/Migratus-$version-windows-x64.zip"
      # Each package is made beside its place and then moved there whole.
      makensis -V2 -DVERSION="$version" -DBINARIES="$stage/bin" \
        -DICON="$top/converter/gui/win32/migratus.ico" -DOUTFILE="$top/$setup.part" \
        packaging/windows/migratus.nsi
      mv -f "$setup.part" "$setup"
      rm -f "$zip.part"
      (cd "$stage/bin" && zip -q -X "$top/$zip.part" "${programs[@]}")
      mv -f "$zip.part" "$zip"
      echo "package: $setup"
      echo "package: $zip (${programs[*]})"
      ;;
    *)
      echo "usage: $0 [deb] [windows]" >&2
      exit 2
      ;;
  esac
done
