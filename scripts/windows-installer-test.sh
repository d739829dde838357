#!/usr/bin/env bash
# The installer's round trip under Wine, in fresh Wine prefixes of its own (in build/), a 64-bit
# one and a 32-bit one (WINEARCH=win32):
#   scripts/windows-installer-test.sh [SETUP.exe]
# (by default the installer scripts/package.sh made: dist/Migratus-VERSION-setup.exe).
# In the 64-bit prefix it installs silently (/S) for the current user and for all users side by
# side, first in the modes' default folders, then in folders given with /D= (blanks and letters
# beyond ASCII, written with "..", "/" and a final "\" as administrators write them, installed
# and registered as full paths), and checks each installation: the programs and the manual, the
# Start-menu entries of the window and of the manual, the "Open with" entries (another program's
# default for an extension stays), the entry in the list of installed programs (version,
# publisher, size, the manual as its help link), and that the installed migratus-cli.exe
# converts an example. While the installation's Migratus.exe runs, uninstalling and installing
# over it (an earlier version) fail with exit status 3 and change nothing; once it is closed,
# the upgrade goes through. A folder given with /D= that cannot be used is refused with exit
# status 4, and nothing is installed.
# Each uninstaller, given the other mode's switch, removes its own installation and leaves the
# other one whole; nothing of the installer's is left while the user's files (an export file,
# an options file in the program's folder) and the suite's registry key stay. Every installation
# holds the programs of the prefix's architecture: x64 in the 64-bit prefix; in the 32-bit one,
# the x86 programs installed for all users convert an example, and their uninstaller removes
# them. On a machine that runs no 32-bit programs (scripts/runs-32bit-programs.sh), neither the
# installer nor 32-bit Wine runs: the same installer script, made into a 64-bit installer from
# the two ZIPs beside SETUP.exe, goes through the round trip in the 64-bit prefix instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(migratus VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
setup=$(realpath "${1:-$top/dist/Migratus-$version-setup.exe}")
prefix="$top/build/installer-wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Folder names beyond ASCII need a UTF-8 locale for Wine's file names.
export LANG=C.UTF-8
unset LC_ALL
exec 8>"$prefix.lock"
flock 8
export MIGRATUS_INSTALLER_TEST_EXAMPLES="$top/examples" MIGRATUS_INSTALLER_TEST_VERSION="$version"

# The round trip in a fresh prefix of the architecture's kind (x64: win64, x86: win32).
round_trip() {  # ARCH SETUP.exe
  local arch=$1 work status=0
  export MIGRATUS_INSTALLER_TEST_SETUP=$2
  case "$arch" in
    x64) export WINEPREFIX=$prefix WINEARCH=win64 ;;
    x86) export WINEPREFIX=$prefix-x86 WINEARCH=win32 ;;
  esac
  echo "== $arch: in a ${WINEARCH} prefix"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  work=$(mktemp -d)
  MIGRATUS_INSTALLER_TEST_WORK="$work" MIGRATUS_INSTALLER_TEST_ARCH="$arch" round_trip_in_prefix ||
    status=$?
  rm -rf "$work"
  return "$status"
}

round_trip_in_prefix() {
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  exec 8>&-
  quiet() { "$@" </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 9>&-; }
  trap "quiet wineserver -k || true" EXIT
  quiet wineserver -p
  quiet wine wineboot --init
  work=$MIGRATUS_INSTALLER_TEST_WORK
  version=$MIGRATUS_INSTALLER_TEST_VERSION
  arch=$MIGRATUS_INSTALLER_TEST_ARCH
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  # The registry is looked at in an export of HKCU\Software and HKLM\Software made once per
  # check (snapshot), since every "wine reg" starts a program: UTF-16, so that every letter is
  # kept, read as UTF-8 lines. It is the view of the prefix'"'"'s own architecture, the one its
  # programs are installed for: "wine reg" may be the 32-bit reg.exe (where 32-bit Wine is
  # installed), which sees the 32-bit view of a 64-bit prefix unless told otherwise.
  view=/reg:64
  [ "$WINEARCH" = win64 ] || view=/reg:32
  snapshot() {
    local hive file
    : >"$work/registry.txt"
    for hive in HKCU HKLM; do
      file=$work/$hive.reg
      rm -f "$file"
      quiet wine reg export "$hive\\Software" "$(windows_path "$file")" /y "$view" || {
        fail "cannot export $hive\\Software ($view)"
        continue
      }
      iconv -f UTF-16 -t UTF-8 "$file" | tr -d "\r" >>"$work/registry.txt"
    done
  }
  # A key as the export names it.
  long_key() {
    local key=$1
    key=${key/#HKCU\\/HKEY_CURRENT_USER\\}
    key=${key/#HKLM\\/HKEY_LOCAL_MACHINE\\}
    printf "%s" "$key"
  }
  # The line of a value of KEY (NAME @ is the default value) after its "=", or nothing.
  value_line() {
    local prefix="\"$2\"="
    [ "$2" != @ ] || prefix="@="
    KEY="[$(long_key "$1")]" PREFIX=$prefix awk "
      BEGIN { key = tolower(ENVIRON[\"KEY\"]); prefix = ENVIRON[\"PREFIX\"] }
      /^\[/ { inside = (tolower(\$0) == key); next }
      inside && index(\$0, prefix) == 1 { print substr(\$0, length(prefix) + 1); found = 1; exit }
      END { exit !found }" "$work/registry.txt"
  }
  # A value (strings as they are, DWORDs in decimal), or nothing when it is missing.
  value() {
    local line
    line=$(value_line "$1" "$2") || return 0
    case "$line" in
      dword:*) echo $((16#${line#dword:})) ;;
      \"*) line=${line#\"}; line=${line%\"}
           printf "%s\n" "$line" | sed "s/\\\\\\\\/\x01/g; s/\\\\\"/\"/g; s/\x01/\\\\/g" ;;
      *) echo "$line" ;;
    esac
  }
  default() { value "$1" @; }
  has_value() { value_line "$1" "$2" >/dev/null; }
  key_exists() {
    local key; key=$(long_key "$1")
    KEY="[$key]" BELOW="[$key\\" awk "
      BEGIN { key = tolower(ENVIRON[\"KEY\"]); below = tolower(ENVIRON[\"BELOW\"]) }
      /^\[/ && (tolower(\$0) == key || index(tolower(\$0), below) == 1) { found = 1; exit }
      END { exit !found }" "$work/registry.txt"
  }
  # Whether anything in or below KEY (names or values) mentions TEXT, in any letter case. (The
  # awk programs take their texts from the environment: -v would read backslashes as escapes.)
  mentions() {  # KEY TEXT
    local key; key=$(long_key "$1")
    KEY="[$key" TEXT=$2 awk "
      BEGIN { key = tolower(ENVIRON[\"KEY\"]); text = tolower(ENVIRON[\"TEXT\"]) }
      /^\[/ { inside = (index(tolower(\$0), key) == 1) }
      inside && index(tolower(\$0), text) { found = 1; exit }
      END { exit !found }" "$work/registry.txt"
  }
  # Paths between the systems: drive C: is the prefix'"'"'s drive_c, Z: the Unix root.
  unix() {
    case "$1" in
      [Cc]:\\*) local rest=${1:3}; printf "%s/drive_c/%s\n" "$WINEPREFIX" "${rest//\\//}" ;;
      *) winepath -u "$1" 2>/dev/null | tr -d "\r" ;;
    esac
  }
  windows_path() { local path=$1; printf "Z:%s\n" "${path//\//\\}"; }
  uninstall_key() { echo "$1\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Migratus"; }
  # Runs a Windows program and waits for it; its exit status. A folder argument that the program
  # takes as the rest of its command line (/D=, _?=) goes in unquoted words, which Wine joins
  # with single spaces.
  run_waiting() {
    local status=0
    set -f
    # shellcheck disable=SC2068
    wine start /wait /unix $@ </dev/null || status=$?
    set +f
    return "$status"
  }

  # Another program owns the default of .fgs; the suite has its key (without a working folder:
  # the suite is not set up here, so the converter writes no options file).
  quiet wine reg add "HKCU\\Software\\Classes\\.fgs" /ve /d OtherSuite.fgs /f
  quiet wine reg add "HKCU\\Software\\Zelvar Systems\\Verdano" /v Language /d en /f

  installed_files="Migratus.exe migratus-cli.exe pv-finder.exe manual.html window.png window-windows.png uninstall.exe"

  # Installs silently for MODE, in FOLDER (given with /D=) when one is named; the installer'"'"'s exit
  # status.
  run_installer() {  # MODE [FOLDER]
    local folder=()
    [ -z "${2:-}" ] || folder=("/D=$2")
    run_waiting "$MIGRATUS_INSTALLER_TEST_SETUP" /S "/$1" "${folder[@]}"
  }
  install() {  # MODE [FOLDER]
    local started=$SECONDS
    run_installer "$@" || fail "$1: the installer failed"
    echo "$1: installed in $((SECONDS - started)) s"
  }

  # Everything the installer puts there, for MODE in the registry ROOT, the program folder and
  # the Start-menu folder.
  check_installed() {  # MODE ROOT PROGRAM_DIR START_MENU
    local mode=$1 root=$2 program_dir=$3 start_menu=$4 key; key=$(uninstall_key "$2")
    snapshot
    local location; location=$(value "$key" InstallLocation)
    [ "$location" = "$program_dir" ] || fail "$mode: installed in \"$location\", not \"$program_dir\""
    local dir; dir=$(unix "$program_dir")
    for file in $installed_files; do
      [ -f "$dir/$file" ] || fail "$mode: $file not installed in $dir"
    done
    # The programs of the prefix'"'"'s architecture.
    local format=pei-x86-64
    [ "$arch" = x64 ] || format=pei-i386
    for file in Migratus.exe migratus-cli.exe pv-finder.exe; do
      x86_64-w64-mingw32-objdump -f "$dir/$file" 2>/dev/null | grep -q "file format $format\$" ||
        fail "$mode: $file is not a program for $arch ($format)"
    done
    for entry in "Migratus.lnk" "Migratus manual.lnk"; do
      [ -f "$(unix "$start_menu")/$entry" ] || fail "$mode: no Start-menu entry $entry"
    done
    LC_ALL=C grep -qaP "m\\x00?a\\x00?n\\x00?u\\x00?a\\x00?l\\x00?\\.\\x00?h\\x00?t\\x00?m\\x00?l" \
      "$(unix "$start_menu")/Migratus manual.lnk" 2>/dev/null ||
      fail "$mode: the Start-menu entry of the manual does not open manual.html"
    [ "$(value "$key" DisplayVersion)" = "$version" ] || fail "$mode: DisplayVersion is not $version"
    [ "$(value "$key" Publisher)" = "The Migratus authors" ] || fail "$mode: no Publisher"
    local size; size=$(value "$key" EstimatedSize)
    [ "${size:-0}" -gt 100 ] 2>/dev/null || fail "$mode: EstimatedSize is \"$size\""
    for name in URLInfoAbout HelpLink; do
      [ "$(value "$key" "$name")" = "$program_dir\\manual.html" ] || fail "$mode: $name is not the manual"
    done
    local classes="$root\\Software\\Classes"
    for ext in fgs fgd vts vta; do
      has_value "$classes\\.$ext\\OpenWithProgids" "Migratus.$ext" ||
        fail "$mode: .$ext has no Open with entry"
      case "$(default "$classes\\Migratus.$ext\\shell\\open\\command")" in
        "\"$program_dir\\Migratus.exe\" \"%1\"") ;;
        *) fail "$mode: Migratus.$ext does not open Migratus.exe" ;;
      esac
      [ "$(value "$classes\\Migratus.$ext\\shell\\open" MultiSelectModel)" = Player ] ||
        fail "$mode: Migratus.$ext is not offered for many files at once"
    done
    [ "$(default "HKCU\\Software\\Classes\\.fgs")" = OtherSuite.fgs ] ||
      fail "$mode: the default program of .fgs changed"
  }

  # The installed migratus-cli converts; without the suite'"'"'s working folder no options file
  # appears, in the program folder or anywhere.
  check_converts() {  # MODE PROGRAM_DIR
    local dir; dir=$(unix "$2")
    mkdir -p "$work/$1"
    cp "$MIGRATUS_INSTALLER_TEST_EXAMPLES/Tank A.fgs" "$work/$1/"
    local input; input=$(windows_path "$work/$1/Tank A.fgs")
    wine "$dir/migratus-cli.exe" "$input" </dev/null 2>/dev/null | tr -d "\r" | grep -q "^converted: " ||
      fail "$1: the installed migratus-cli did not convert"
    [ -f "$work/$1/Tank A.fgs.ini" ] || fail "$1: no export file"
    [ ! -e "$dir/_VD.ini" ] || fail "$1: an options file was made in the program folder"
  }

  # Runs a copy of the installation'"'"'s uninstaller (so that it can remove itself) silently with
  # the given switches, for the installation in PROGRAM_DIR; its exit status.
  uninstall() {  # MODE PROGRAM_DIR SWITCH...
    local mode=$1 program_dir=$2
    shift 2
    cp "$(unix "$program_dir")/uninstall.exe" "$work/uninstall-$mode.exe"
    local started=$SECONDS status=0
    run_waiting "$work/uninstall-$mode.exe" /S "$@" "_?=$program_dir" || status=$?
    echo "$mode: uninstaller ended with $status in $((SECONDS - started)) s"
    return "$status"
  }

  # Nothing of the installation is left; the user'"'"'s files and the suite'"'"'s key stay.
  check_removed() {  # MODE ROOT PROGRAM_DIR START_MENU
    local mode=$1 root=$2 program_dir=$3 start_menu=$4
    local dir; dir=$(unix "$program_dir")
    snapshot
    for file in $installed_files; do
      [ ! -e "$dir/$file" ] || fail "$mode: $file left behind"
    done
    [ "$(ls -A "$dir")" = _VD.ini ] || fail "$mode: the program folder holds $(ls -A "$dir" | tr "\n" " ")"
    for entry in "Migratus.lnk" "Migratus manual.lnk"; do
      [ ! -e "$(unix "$start_menu")/$entry" ] || fail "$mode: Start-menu entry $entry left behind"
    done
    [ -f "$work/$mode/Tank A.fgs.ini" ] || fail "$mode: the export file was removed"
    key_exists "HKCU\\Software\\Zelvar Systems\\Verdano" || fail "$mode: the suite key was removed"
    [ "$(default "HKCU\\Software\\Classes\\.fgs")" = OtherSuite.fgs ] ||
      fail "$mode: the default program of .fgs was removed"
    # Nothing of ours in the file classes or the list of installed programs of this mode.
    for key in "$root\\Software\\Classes" "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"; do
      if mentions "$key" migratus; then
        fail "$mode: $key still names Migratus"
      fi
    done
    for ext in fgd vts vta; do
      ! key_exists "$root\\Software\\Classes\\.$ext" || fail "$mode: an empty .$ext key left behind"
    done
    rm -f "$dir/_VD.ini"
    rmdir "$dir"
  }

  # Migratus.exe runs once its window is shown (Wine'"'"'s tasklist lists no processes): its window
  # on the X display, looked for until it is there (at most 60 s, for a loaded machine).
  wait_for_window() {
    local i
    for i in $(seq 1 600); do
      xwininfo -root -tree 2>/dev/null | grep -q "\"Converter\": (\"migratus\.exe\"" && return 0
      sleep 0.1
    done
    fail "the window of Migratus.exe did not appear"
  }

  # Migratus.exe of the installation runs: the silent uninstaller fails and removes nothing, and
  # so does the silent installer over it (an upgrade of an earlier version, as the list of
  # installed programs and the files'"'"' times show it): exit status 3, not a mix of old and new
  # programs. Once the window is closed, the upgrade goes through.
  check_refused_while_running() {  # MODE ROOT PROGRAM_DIR START_MENU
    local mode=$1 root=$2 program_dir=$3 dir key status=0
    dir=$(unix "$program_dir")
    key=$(uninstall_key "$root")
    wine "$dir/Migratus.exe" </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 9>&- &
    local window=$!
    wait_for_window
    if uninstall "$mode" "$program_dir" "/$mode"; then
      fail "$mode: the uninstaller succeeded while Migratus.exe ran"
    fi
    check_installed "$@"

    quiet wine reg add "$key" /v DisplayVersion /d 0.9.0 /f "$view"
    local file earlier=978307200
    for file in $installed_files; do touch -d "@$earlier" "$dir/$file"; done
    run_installer "$mode" || status=$?
    [ "$status" = 3 ] || fail "$mode: the installer over a running Migratus.exe ended with $status, not 3"
    snapshot
    [ "$(value "$key" DisplayVersion)" = 0.9.0 ] ||
      fail "$mode: the refused installer changed DisplayVersion to $(value "$key" DisplayVersion)"
    for file in $installed_files; do
      [ "$(stat -c %Y "$dir/$file")" = "$earlier" ] || fail "$mode: the refused installer replaced $file"
    done

    # Closed: the process is gone (Wine'"'"'s server lets go of its program file as it goes).
    kill "$window" 2>/dev/null || true
    wait "$window" 2>/dev/null || true
    install "$mode"
    check_installed "$@"
    for file in Migratus.exe migratus-cli.exe pv-finder.exe; do
      [ "$(stat -c %Y "$dir/$file")" != "$earlier" ] || fail "$mode: the upgrade left the earlier $file"
    done
  }

  user_programs=$(wine cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d "\r")\\Programs\\Migratus
  user_menu=$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d "\r")"\\Microsoft\\Windows\\Start Menu\\Programs"
  all_menu=$(wine cmd /c echo %ProgramData% </dev/null 2>/dev/null | tr -d "\r")"\\Microsoft\\Windows\\Start Menu\\Programs"
  # The system'"'"'s own Program Files: on 64-bit Windows the one of 64-bit programs.
  program_files_variable=ProgramW6432
  [ "$arch" = x64 ] || program_files_variable=ProgramFiles
  program_files=$(wine cmd /c echo %$program_files_variable% </dev/null 2>/dev/null | tr -d "\r")\\Migratus

  # Both modes side by side, in their default folders and in folders given with /D= (written
  # otherwise, as administrators do: they are installed in, and registered as, the full paths).
  # The user leaves an options file in each program folder, which the uninstallers must keep.
  # Each uninstaller is given the other mode'"'"'s switch, and must still remove its own installation.
  side_by_side() {  # CURRENT_USER_DIR ALL_USERS_DIR [CURRENT_USER_GIVEN ALL_USERS_GIVEN]
    local user_dir=$1 all_dir=$2 given=${3:-} all_given=${4:-}
    echo "== CurrentUser in $user_dir, AllUsers in $all_dir${given:+ (given as $given, $all_given)}"
    install CurrentUser ${given:+"$given"}
    install AllUsers ${all_given:+"$all_given"}
    check_installed CurrentUser HKCU "$user_dir" "$user_menu"
    check_installed AllUsers HKLM "$all_dir" "$all_menu"
    check_converts CurrentUser "$user_dir"
    check_converts AllUsers "$all_dir"
    [ -n "$given" ] || check_refused_while_running CurrentUser HKCU "$user_dir" "$user_menu"
    echo user options >"$(unix "$user_dir")/_VD.ini"
    echo user options >"$(unix "$all_dir")/_VD.ini"

    uninstall CurrentUser "$user_dir" /AllUsers || fail "CurrentUser: the uninstaller failed"
    check_removed CurrentUser HKCU "$user_dir" "$user_menu"
    check_installed AllUsers HKLM "$all_dir" "$all_menu"
    uninstall AllUsers "$all_dir" /CurrentUser || fail "AllUsers: the uninstaller failed"
    check_removed AllUsers HKLM "$all_dir" "$all_menu"
    rm -rf "$work/CurrentUser" "$work/AllUsers"
  }

  # A folder given with /D= that cannot be used (not a full path, below a file, on a drive that
  # does not exist) is refused with exit status 4, and nothing is installed anywhere.
  check_refused_folders() {
    local given status
    echo "== folders that cannot be used, given with /D="
    for given in "Migratus" "C:\\windows\\win.ini\\Migratus" "Q:\\Migratus"; do
      status=0
      run_installer CurrentUser "$given" || status=$?
      [ "$status" = 4 ] || fail "/D=$given: the installer ended with $status, not 4"
    done
    snapshot
    ! key_exists "$(uninstall_key HKCU)" || fail "a refused folder: an installation was registered"
    [ ! -e "$(unix "$user_programs")" ] || fail "a refused folder: installed in the default folder"
  }

  # The x86 programs on 32-bit Windows: installed for all users, they convert, and go again.
  x86_round_trip() {
    echo "== AllUsers in $program_files"
    install AllUsers
    check_installed AllUsers HKLM "$program_files" "$all_menu"
    check_converts AllUsers "$program_files"
    echo user options >"$(unix "$program_files")/_VD.ini"
    uninstall AllUsers "$program_files" || fail "AllUsers: the uninstaller failed"
    check_removed AllUsers HKLM "$program_files" "$all_menu"
  }

  if [ "$arch" = x64 ]; then
    side_by_side "$user_programs" "$program_files"
    check_refused_folders
    side_by_side "C:\\Grower Tools\\Gewächshaus Migratus" "C:\\Programme für alle\\Migratus" \
      "C:\\Grower Tools\\Alt\\..\\Gewächshaus Migratus\\" "C:/Programme für alle//Migratus"
  else
    x86_round_trip
  fi

  if [ "$failures" -gt 0 ]; then
    echo "installer round trip ($arch): $failures failures"
    exit 1
  fi
  echo "installer round trip ($arch): passed"
'
}

status=0
if bash "$top/scripts/runs-32bit-programs.sh"; then
  round_trip x64 "$setup" || status=1
  round_trip x86 "$setup" || status=1
else
  echo "== this machine runs no 32-bit programs: the installer script made into a 64-bit" \
    "installer, in the 64-bit prefix only"
  variant=$(mktemp -d)
  # The installer's list of input kinds, made by the x64 Windows build that scripts/package.sh
  # packaged.
  kinds="$(cd "$top" && cd "${MIGRATUS_WINDOWS_BUILD:-build/windows-package}" && pwd)/input_kinds.nsh"
  trap 'rm -rf "$variant"' EXIT
  for arch in x64 x86; do
    mkdir "$variant/$arch"
    (cd "$variant/$arch" && unzip -q "$(dirname "$setup")/Migratus-$version-windows-$arch.zip")
  done
  makensis -V1 -DTARGET=amd64-unicode -DVERSION="$version" -DBINARIES_X64="$variant/x64" \
    -DBINARIES_X86="$variant/x86" -DICON="$top/converter/gui/win32/migratus.ico" \
    -DKINDS="$kinds" -DOUTFILE="$variant/Migratus-$version-setup-x64.exe" "$top/packaging/windows/migratus.nsi"
  round_trip x64 "$variant/Migratus-$version-setup-x64.exe" || status=1
fi
exit "$status"
