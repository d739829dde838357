#!/usr/bin/env bash
# Makes the packages users install into dist/:
#   scripts/package.sh [deb] [windows]        (both when none is named)
# deb      the Debian package of the three programs, by CPack (dist/migratus_VERSION_amd64.deb)
# windows  the installer made with NSIS (dist/Migratus-VERSION-setup.exe), which holds the programs
#          of both mingw-w64 cross builds and installs those of the system's architecture, and a
#          plain ZIP of each build's .exe files and the manual
#          (dist/Migratus-VERSION-windows-x64.zip, dist/Migratus-VERSION-windows-x86.zip)
# The builds are build/package, build/windows-package (64-bit) and build/windows-x86-package
# (32-bit), Release without the tests, or the folders in MIGRATUS_DEB_BUILD, MIGRATUS_WINDOWS_BUILD
# and MIGRATUS_WINDOWS_X86_BUILD (the test command passes its own).
# The packages go into MIGRATUS_DIST (default dist/), with SHA256SUMS listing every package there.
# The same build packaged again gives the same bytes: every time inside the packages is
# SOURCE_DATE_EPOCH, by default the time of the last commit (outside a git checkout, that of the
# changelog's latest entry), and the archives' members are in a fixed order.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb windows)
jobs=${JOBS:-2}
version=$(sed -n 's/^project(migratus VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=$(mkdir -p "${MIGRATUS_DIST:-dist}" && cd "${MIGRATUS_DIST:-dist}" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l "$top/packaging/debian/changelog" -S Timestamp)
fi
export SOURCE_DATE_EPOCH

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
      # CPack stages the install tree under /usr, whatever prefix the build folder has; its
      # archives take their times from SOURCE_DATE_EPOCH.
      cpack_dir=$(mktemp -d)
      (cd "$build" && cpack -G DEB -B "$cpack_dir" >/dev/null)
      deb=$(ls "$cpack_dir"/migratus_"$version"_*.deb)
      cp "$deb" "$dist/$(basename "$deb").part"
      mv -f "$dist/$(basename "$deb").part" "$dist/$(basename "$deb")"
      rm -rf "$cpack_dir"
      echo "package: $dist/$(basename "$deb")"
      ;;
    windows)
      bash scripts/setup.sh windows package
      stage=$(mktemp -d)
      trap 'rm -rf "$stage"' EXIT
      # The programs, and the manual with its pictures beside them.
      files=(Migratus.exe migratus-cli.exe pv-finder.exe manual.html window.png window-windows.png)
      # Each architecture: its toolchain, its build folder, and the folder to stage it in.
      for arch in x64 x86; do
        case "$arch" in
          x64) toolchain=cmake/mingw-w64-x86_64.cmake
               build=${MIGRATUS_WINDOWS_BUILD:-build/windows-package}
               given=${MIGRATUS_WINDOWS_BUILD:-} ;;
          x86) toolchain=cmake/mingw-w64-i686.cmake
               build=${MIGRATUS_WINDOWS_X86_BUILD:-build/windows-x86-package}
               given=${MIGRATUS_WINDOWS_X86_BUILD:-} ;;
        esac
        if [ -z "$given" ]; then
          cmake -S . -B "$build" -G Ninja --toolchain "$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMIGRATUS_BUILD_GUI=ON \
            -DMIGRATUS_BUILD_PV_FINDER=ON >/dev/null
        fi
        cmake --build "$build" -j"$jobs"
        cmake --install "$build" --prefix "$stage/$arch" --strip >/dev/null
        for file in "${files[@]}"; do
          [ -f "$stage/$arch/bin/$file" ] ||
            { echo "package: $file was not built ($arch)" >&2; exit 1; }
        done
        touch -d "@$SOURCE_DATE_EPOCH" "${files[@]/#/$stage/$arch/bin/}"
        # The installer's list of input kinds, made by the build (the same in both).
        kinds_nsh="$(cd "$build" && pwd)/input_kinds.nsh"
      done
      setup="$dist/Migratus-$version-setup.exe"
      # Each package is made beside its place and then moved there whole.
      makensis -V2 -DVERSION="$version" -DBINARIES_X64="$stage/x64/bin" \
        -DBINARIES_X86="$stage/x86/bin" -DICON="$top/converter/gui/win32/migratus.ico" \
        -DKINDS="$kinds_nsh" -DOUTFILE="$setup.part" packaging/windows/migratus.nsi
      mv -f "$setup.part" "$setup"
      echo "package: $setup"
      for arch in x64 x86; do
        zip="$dist/Migratus-$version-windows-$arch.zip"
        rm -f "$zip.part"
        # The members in the order given, with no extra attributes (owners, Unix times).
        (cd "$stage/$arch/bin" && TZ=UTC zip -q -X "$zip.part" "${files[@]}")
        mv -f "$zip.part" "$zip"
        echo "package: $zip (${files[*]})"
      done
      ;;
    *)
      echo "usage: $0 [deb] [windows]" >&2
      exit 2
      ;;
  esac
done

# The checksums of every package in the folder, for those who download them.
(cd "$dist" && shopt -s nullglob &&
  packages=(migratus_*.deb Migratus-*-setup.exe Migratus-*-windows-x*.zip) &&
  sha256sum "${packages[@]}" >SHA256SUMS.part && mv -f SHA256SUMS.part SHA256SUMS)
echo "package: $dist/SHA256SUMS"
