#!/usr/bin/env bash
# Checks the window's desktop integration as a Linux desktop sees it.
#
#   desktop_files_test.sh sources DESKTOP_ENTRY MIME_PACKAGE
#     The desktop entry validates, the MIME package is well-formed and accepted by
#     update-mime-database, the entry's MimeType list is exactly the package's types, and with the
#     package in a private MIME database the desktop gives files of each kind (in any letter case)
#     their type and leaves all other files alone.
#   desktop_files_test.sh installed BUILD_DIR
#     `cmake --install BUILD_DIR` into a temporary prefix (cmake: $CMAKE, else the one on PATH)
#     puts the program, the desktop entry, the MIME package and the icon there, and once the
#     packager's steps have run (update-mime-database, update-desktop-database) Migratus is the
#     default application for each type of the package, and for no other binary file.
#
# Exits 77 (the test is skipped) when a tool is missing; scripts/setup.sh installs them all.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool not found (scripts/setup.sh installs it)"
      exit 77
    fi
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command with only DATA_DIR as the desktop's data folder, so that neither the machine's
# nor the user's MIME types and applications take part.
desktop() {
  local data_dir=$1
  shift
  env -i HOME="$work/home" PATH="$desktop_path" LC_ALL=C.UTF-8 GIO_USE_VFS=local \
    XDG_DATA_HOME="$data_dir" XDG_DATA_DIRS="$data_dir" "$@"
}
desktop_path=$PATH

# Builds the MIME database of DATA_DIR/mime/packages, failing on any message: the tool reports a
# missing attribute or a malformed type name but still exits 0, and is silent otherwise.
update_mime_database() {
  local data_dir=$1 messages
  messages=$(desktop "$data_dir" update-mime-database "$data_dir/mime" 2>&1)
  [ -z "$messages" ] || fail "update-mime-database on $data_dir/mime: $messages"
}

# The MimeType list of a desktop entry's [Desktop Entry] group, one type a line.
entry_types() {
  awk '/^\[/ { group = $0; next }
       group == "[Desktop Entry]" && sub(/^MimeType=/, "") {
         n = split($0, types, ";"); for (i = 1; i <= n; i++) if (types[i] != "") print types[i]
       }' "$1"
}

check_sources() {
  local entry=$1 package=$2
  need desktop-file-validate xmllint update-mime-database gio

  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  # Debian ships no schema of shared-mime-info packages: well-formedness here, the content is
  # checked by update-mime-database and by the type lookups below.
  xmllint --noout "$package" || fail "xmllint $package"

  local data="$work/data"
  mkdir -p "$data/mime/packages" "$work/home"
  cp "$package" "$data/mime/packages/"
  update_mime_database "$data"

  # The database's list of types is the package as shared-mime-info reads it.
  local declared listed
  declared=$(sort "$data/mime/types")
  listed=$(entry_types "$entry" | sort)
  [ -n "$declared" ] || fail "$package declares no type"
  [ "$(entry_types "$entry" | sort -u)" = "$listed" ] || fail "$entry lists a type twice"
  [ "$listed" = "$declared" ] ||
    fail "$entry lists MimeType $(tr '\n' ' ' <<<"$listed")but $package declares" \
      "$(tr '\n' ' ' <<<"$declared")"

  # File name | the type the desktop should see ("" for none of ours).
  local cases=(
    "Unit 1.fgs|application/x-verdano-doser-settings"
    "UNIT1.FGS|application/x-verdano-doser-settings"
    "unit1.Fgd|application/x-verdano-doser-schedule"
    "climate.vts|application/x-verdano-climate-settings"
    "CLIMATE.VTS|application/x-verdano-climate-settings"
    "climate.vTa|application/x-verdano-climate-schedule"
    "Unit 1.fgs.ini|"
    "unit.fgs.bak|"
    "fgs|"
    "data.bin|"
  )
  local row name expected actual
  for row in "${cases[@]}"; do
    name=${row%%|*}
    expected=${row#*|}
    head -c 177 /dev/zero >"$work/$name"
    actual=$(desktop "$data" gio info -a standard::content-type "$work/$name") ||
      fail "gio info $name"
    actual=$(sed -n 's/^ *standard::content-type: //p' <<<"$actual")
    [ -n "$actual" ] || fail "gio info gives $name no type"
    if [ -n "$expected" ]; then
      [ "$actual" = "$expected" ] || fail "$name is seen as '$actual', expected $expected"
    else
      ! grep -qxF "$actual" "$data/mime/types" || fail "$name is seen as $actual"
    fi
  done
}

check_installed() {
  local build_dir=$1
  local cmake=${CMAKE:-cmake}
  need "$cmake" update-mime-database update-desktop-database gio

  local prefix="$work/prefix"
  "$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null || fail "cmake --install $build_dir"
  local file
  for file in bin/Migratus share/applications/migratus.desktop share/mime/packages/migratus.xml \
    share/icons/hicolor/scalable/apps/migratus.svg; do
    [ -e "$prefix/$file" ] || fail "the install has no $file"
  done

  # The packager's steps after installing.
  local data="$prefix/share"
  mkdir -p "$work/home"
  update_mime_database "$data"
  desktop "$data" update-desktop-database "$data/applications" ||
    fail "update-desktop-database $data/applications"

  # GLib offers an application only when its Exec program is found on PATH.
  desktop_path="$prefix/bin:$desktop_path"
  local type answer
  while read -r type; do
    answer=$(desktop "$data" gio mime "$type") || fail "gio mime $type"
    grep -q "^Default application for .*: migratus.desktop$" <<<"$answer" ||
      fail "Migratus is not the default application for $type: $answer"
  done <"$data/mime/types"
  answer=$(desktop "$data" gio mime application/octet-stream) ||
    fail "gio mime application/octet-stream"
  ! grep -q "migratus.desktop" <<<"$answer" || fail "Migratus claims every binary file: $answer"
}

if [ "${1:-}" = sources ] && [ $# -eq 3 ]; then
  check_sources "$2" "$3"
elif [ "${1:-}" = installed ] && [ $# -eq 2 ]; then
  check_installed "$2"
else
  echo "usage: $0 sources DESKTOP_ENTRY MIME_PACKAGE | installed BUILD_DIR" >&2
  exit 2
fi
