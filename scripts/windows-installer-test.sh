#!/usr/bin/env bash
# The installer's round trip under Wine, in a fresh Wine prefix of its own (in build/):
#   scripts/windows-installer-test.sh [SETUP.exe]
# (by default the installer scripts/package.sh made: dist/Migratus-VERSION-setup.exe).
# For the current user and then for all users: installs silently (/S), checks the files, the
# Start-menu entry and the "Open with" entries (and that another program's default for an
# extension stays), converts an example with the installed migratus-cli.exe, uninstalls silently
# and checks that nothing of the installer's is left while the user's files (an export file, the
# options file in the program's folder) and the suite's registry key stay.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(migratus VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
setup=$(realpath "${1:-$top/dist/Migratus-$version-setup.exe}")
export WINEPREFIX="$top/build/installer-wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec 8>"$WINEPREFIX.lock"
flock 8
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
work=$(mktemp -d)
export MIGRATUS_INSTALLER_TEST_SETUP="$setup" MIGRATUS_INSTALLER_TEST_WORK="$work"
export MIGRATUS_INSTALLER_TEST_EXAMPLES="$top/examples"

status=0
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -euo pipefail
  exec 8>&-
  quiet() { "$@" </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 9>&-; }
  trap "quiet wineserver -k || true" EXIT
  quiet wineserver -p
  quiet wine wineboot --init
  work=$MIGRATUS_INSTALLER_TEST_WORK
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  # A value of the registry, or nothing when it is missing.
  value() { wine reg query "$1" /v "$2" 2>/dev/null </dev/null | tr -d "\r" |
              sed -n "s/^ *[^ ].*  *REG_[A-Z_]*  *//p" | head -1; }
  default() { wine reg query "$1" /ve 2>/dev/null </dev/null | tr -d "\r" |
                sed -n "s/^ *([^)]*)  *REG_[A-Z_]*  *//p" | head -1; }
  key_exists() { wine reg query "$1" >/dev/null 2>&1 </dev/null; }
  unix() { winepath -u "$1" 2>/dev/null | tr -d "\r"; }

  # Another program owns the default of .fgs; the suite has its key.
  quiet wine reg add "HKCU\\Software\\Classes\\.fgs" /ve /d OtherSuite.fgs /f
  quiet wine reg add "HKCU\\Software\\Zelvar Systems\\Verdano" /v Language /d en /f

  round() {
    local mode=$1 root=$2 program_dir=$3 start_menu=$4
    echo "== $mode"
    local started=$SECONDS
    wine start /wait /unix "$MIGRATUS_INSTALLER_TEST_SETUP" /S "/$mode" </dev/null
    echo "installed in $((SECONDS - started)) s"
    local location; location=$(value "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Migratus" InstallLocation)
    [ "$location" = "$program_dir" ] || fail "$mode: installed in \"$location\", not \"$program_dir\""
    local dir; dir=$(unix "$program_dir")
    for file in Migratus.exe migratus-cli.exe pv-finder.exe uninstall.exe; do
      [ -f "$dir/$file" ] || fail "$mode: $file not installed"
    done
    [ -f "$(unix "$start_menu")/Migratus.lnk" ] || fail "$mode: no Start-menu entry"
    local classes="$root\\Software\\Classes"
    for ext in fgs fgd vts vta; do
      key_exists "$classes\\.$ext\\OpenWithProgids" &&
        [ -n "$(wine reg query "$classes\\.$ext\\OpenWithProgids" /v Migratus.$ext 2>/dev/null </dev/null)" ] ||
        fail "$mode: .$ext has no Open with entry"
      case "$(default "$classes\\Migratus.$ext\\shell\\open\\command")" in
        "\"$program_dir\\Migratus.exe\" \"%1\"") ;;
        *) fail "$mode: Migratus.$ext does not open Migratus.exe" ;;
      esac
    done
    [ "$(default "HKCU\\Software\\Classes\\.fgs")" = OtherSuite.fgs ] ||
      fail "$mode: the default program of .fgs changed"

    # The installed migratus-cli; without a working folder in the registry it works in its own
    # folder, where the options file then goes.
    mkdir -p "$work/$mode"
    cp "$MIGRATUS_INSTALLER_TEST_EXAMPLES/Tank A.fgs" "$work/$mode/"
    local input; input=$(winepath -w "$work/$mode/Tank A.fgs" | tr -d "\r")
    wine "$dir/migratus-cli.exe" "$input" </dev/null | tr -d "\r" | grep -q "^converted: " ||
      fail "$mode: the installed migratus-cli did not convert"
    [ -f "$work/$mode/Tank A.fgs.ini" ] || fail "$mode: no export file"
    [ -f "$dir/_VD.ini" ] || fail "$mode: no options file in the program folder"

    # Silent uninstall, run from a copy so that it can remove itself, and waited for.
    cp "$dir/uninstall.exe" "$work/uninstall-$mode.exe"
    started=$SECONDS
    # _?= takes the rest of the command line as it is, so the folder goes in unquoted words,
    # which Wine joins with single spaces.
    # shellcheck disable=SC2086
    set -f
    wine start /wait /unix "$work/uninstall-$mode.exe" /S "/$mode" _?=$program_dir </dev/null
    set +f
    echo "uninstalled in $((SECONDS - started)) s"
    for file in Migratus.exe migratus-cli.exe pv-finder.exe uninstall.exe; do
      [ ! -e "$dir/$file" ] || fail "$mode: $file left behind"
    done
    [ "$(ls -A "$dir")" = _VD.ini ] || fail "$mode: the program folder holds $(ls -A "$dir" | tr "\n" " ")"
    [ ! -e "$(unix "$start_menu")/Migratus.lnk" ] || fail "$mode: Start-menu entry left behind"
    [ -f "$work/$mode/Tank A.fgs.ini" ] || fail "$mode: the export file was removed"
    key_exists "HKCU\\Software\\Zelvar Systems\\Verdano" || fail "$mode: the suite key was removed"
    [ "$(default "HKCU\\Software\\Classes\\.fgs")" = OtherSuite.fgs ] ||
      fail "$mode: the default program of .fgs was removed"
    # Nothing of ours in the file classes or the list of installed programs.
    for key in "HKCU\\Software\\Classes" "HKLM\\Software\\Classes" \
               "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" \
               "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"; do
      if wine reg query "$key" /s 2>/dev/null </dev/null | grep -qi migratus; then
        fail "$mode: $key still names Migratus"
      fi
    done
    for ext in fgd vts vta; do
      ! key_exists "$classes\\.$ext" || fail "$mode: an empty .$ext key left behind"
    done
    rm -f "$dir/_VD.ini"
    rmdir "$dir"
    # The next round starts without the working folder that this one stored for the suite.
    quiet wine reg delete "HKCU\\Software\\Zelvar Systems\\Verdano" /v WorkingDir /f
  }

  local_programs=$(wine cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d "\r")\\Programs\\Migratus
  user_menu=$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d "\r")"\\Microsoft\\Windows\\Start Menu\\Programs"
  all_menu=$(wine cmd /c echo %ProgramData% </dev/null 2>/dev/null | tr -d "\r")"\\Microsoft\\Windows\\Start Menu\\Programs"
  program_files=$(wine cmd /c echo %ProgramW6432% </dev/null 2>/dev/null | tr -d "\r")\\Migratus
  round CurrentUser HKCU "$local_programs" "$user_menu"
  round AllUsers HKLM "$program_files" "$all_menu"
  if [ "$failures" -gt 0 ]; then
    echo "installer round trip: $failures failures"
    exit 1
  fi
  echo "installer round trip: passed"
' || status=$?
rm -rf "$work"
exit "$status"
