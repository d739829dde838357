#!/usr/bin/env bash
# End-to-end test of pv-finder in a lab of network namespaces.
#   lab-test.sh CASE PV_FINDER
# A PV_FINDER ending in ".exe" is the Windows build: it runs under Wine, whose server runs inside
# the lab (lab.sh), its pages opened by Wine's browser launcher, which hands them to xdg-open.
# Cases: open_all open_false open_name open_escaped_name open_empty wait_zero deep_forced
# resolver_failure (the lab's python-zeroconf devices); ipv4_answer_lost open_typed_name (a
# device running Avahi); cache_flood (a stranger filling the cache, a device appearing after
# it); foreign_answers (answers from off the link or from another port); link_local_lan (a
# device announcing a link-local address before its LAN one); direct_cable (169.254/16 on both
# sides); two_addresses (two client addresses in one network); link_flap (the client's link
# down 1 s into the scan, up 3 s later); link_drop (the same during a /24 scan, a device at .200
# that the walk reaches while the link is down); command_line (Windows-style options and words
# after the options, refused or taken as asking for the usage); crowded_slow_opener (200
# devices, an opener taking 0.1 s a page); log_lines (the added lines of the log: a device
# with IPv6 addresses only, an opener that fails, a deep-scan hit's block); interrupted (Ctrl+C
# during the browse); sender_flood (a host announcing 10,000 new instances a second beside the
# devices); same_name_two_links (a device of one name behind each of two client interfaces).
# Exit 0 passed, 1 failed, 77 skipped (never under CI=true).
set -uo pipefail

LAB_CASE="${1:?case}"
PV_FINDER="${2:?pv-finder binary}"
source "$(dirname "$0")/lab.sh"
UNDER_WINE=""
[[ "$PV_FINDER" != *.exe ]] || UNDER_WINE=1

failures=0
fail() {
  lab_log "FAIL: $*"
  failures=$((failures + 1))
}

# The log without its time stamps, which are checked once here.
LOG=""
load_log() {
  local raw="$1" line
  while IFS= read -r line; do
    [[ "$line" =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ .+$ ]] ||
      fail "log line without a time stamp: '$line'"
  done <"$raw"
  LOG="$(cut -c21- "$raw")"
}

expect_line() {  # a whole log line, exactly
  grep -qxF -- "$1" <<<"$LOG" || fail "missing log line: '$1'"
}
expect_line_re() {
  grep -qxE -- "$1" <<<"$LOG" || fail "no log line matches: '$1'"
}
expect_no_line_re() {
  if grep -qE -- "$1" <<<"$LOG"; then fail "unexpected log line: $(grep -E -- "$1" <<<"$LOG" | head -1)"; fi
}
expect_count() {  # number of lines equal to $2
  local n
  n="$(grep -cxF -- "$2" <<<"$LOG")"
  [ "$n" = "$1" ] || fail "expected $1 × '$2', got $n"
}
expect_order() {  # the first occurrences of two lines, in this order
  local a b
  a="$(grep -nxF -- "$1" <<<"$LOG" | head -1 | cut -d: -f1)"
  b="$(grep -nxF -- "$2" <<<"$LOG" | head -1 | cut -d: -f1)"
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || fail "'$1' does not come before '$2'"
}
expect_urls() {  # the opened URLs, sorted, as one blank-separated text
  local got deadline=$SECONDS
  # Under Wine the page is opened by Wine's browser launcher, a process of its own that may hand
  # the URL on after pv-finder has ended: wait for the expected URLs (up to 15 s), and give an
  # expected "none" 3 s to be contradicted.
  if [ -n "${UNDER_WINE:-}" ]; then
    deadline=$((SECONDS + 15))
    [ -n "$1" ] || sleep 3
  fi
  while :; do
    # Wine's browser launcher hands on the URL in its canonical form, "http://host:port/".
    got="$(sed "${UNDER_WINE:+s#/\$##}" "$URLS" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')"
    [ "$got" = "$1" ] || [ "$SECONDS" -ge "$deadline" ] || { sleep 0.2; continue; }
    break
  done
  [ "$got" = "$1" ] || fail "opened URLs: expected '$1', got '$got'"
}

# Starts pv-finder in the client namespace with a fake xdg-open that records each URL. With
# LAB_OPENER_DELAY it takes that many seconds a page; with LAB_OPENER_FAIL it fails (exit status
# 3, "a required tool could not be found") for the URLs containing that text.
start_finder() {
  local fakebin="$LAB_TMP/bin"
  URLS="$LAB_TMP/opened-urls"
  mkdir -p "$fakebin"
  : >"$URLS"
  : >"$LAB_TMP/finder.log"
  {
    echo '#!/bin/sh'
    [ -z "${LAB_OPENER_DELAY:-}" ] || echo "sleep $LAB_OPENER_DELAY"
    [ -z "${LAB_OPENER_FAIL:-}" ] ||
      printf 'case "$1" in *%s*) exit 3 ;; esac\n' "$LAB_OPENER_FAIL"
    printf 'echo "$1" >> "%s"\n' "$URLS"
  } >"$fakebin/xdg-open"
  chmod +x "$fakebin/xdg-open"
  local runner=()
  if [ -n "$UNDER_WINE" ]; then
    # The server and the services started with it see the fake xdg-open as well.
    PATH="$fakebin:$PATH" lab_wine_start "$1"
    lab_wine_check "$1" || exit 1
    # A case's preparation under the lab's server.
    if declare -F before_finder >/dev/null; then before_finder "$1"; fi
    runner=(wine)
  fi
  ip netns exec "$1" env PATH="$fakebin:$PATH" timeout 90 "${runner[@]}" "$PV_FINDER" "${@:2}" \
    2>"$LAB_TMP/finder.log" &
  FINDER_PID=$!
}
# Waits for the finder started last to end and loads its log.
finish_finder() {
  wait "$FINDER_PID"
  STATUS=$?
  sleep 0.5  # the last URL opener may still be writing
  load_log "$LAB_TMP/finder.log"
}
run_finder() {
  start_finder "$@"
  finish_finder
}

# Waits (up to $2 seconds) until the raw log of the running finder has a line matching the
# extended regular expression $1.
await_log_line() {
  local i
  for i in $(seq 1 $(($2 * 50))); do
    grep -qE -- "$1" "$LAB_TMP/finder.log" && return 0
    kill -0 "$FINDER_PID" 2>/dev/null || break
    sleep 0.02
  done
  fail "no log line matched '$1' in time"
  return 1
}

# IPv4 packets a namespace dropped by reverse-path filtering, so far.
rp_filter_drops() {
  ip netns exec "$1" awk '$1 == "TcpExt:" && !names { for (i = 2; i <= NF; i++) column[$i] = i; names = 1; next }
                          $1 == "TcpExt:" { print $column["IPReversePathFilter"] }' /proc/net/netstat
}

lab_init

# A regular expression matching the text exactly.
re_quote() { sed 's/[][\.^$*+?(){}|/]/\\&/g' <<<"$1"; }

# Runs the finder (-wait $1 -open all) while the client's link goes down 1 s into the first scan
# and comes back 3 s later, and loads its log.
run_finder_through_link_flap() {
  start_finder "$LAB_CLIENT" -wait "$1" -open all
  await_log_line "Scanning network $(re_quote "$LAB_NET")" 30
  sleep 1
  ip -n "$LAB_CLIENT" link set pvf0 down
  sleep 3
  ip -n "$LAB_CLIENT" link set pvf0 up
  finish_finder
}

if [ "$LAB_CASE" = resolver_failure ]; then
  # Only loopback, which has no multicast flag in a new namespace: no interface to browse on
  # yet. The browser still runs (an interface may come up during the browse).
  bare="pvf-b-$$"
  lab_add_namespace "$bare"
  # Wine reports every adapter multicast-capable, loopback included: there it is down instead.
  [ -z "$UNDER_WINE" ] || ip -n "$bare" link set lo down
  run_finder "$bare" -wait 1
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  expect_line "Searching for Portavo devices on following interfaces: []"
  expect_order "No more devices found." "No devices found via zeroconf, performing deep search."
  expect_line "No Portavo device found."
  expect_line "Discovery found no Portavo device in 1 s."
  expect_order "No more devices found." "Discovery found no Portavo device in 1 s."
  # What to check follows the verdict.
  expect_line_re "Check that the device is switched on .* firewall .*-wait \(this run: 1 s\)\."
  [ "$(tail -n 1 <<<"$LOG")" != "No Portavo device found." ] || fail "no hint after the verdict"
  expect_no_line_re "Failed to initialize resolver|Scanning network"
  # With port 5353 held by another program that does not share it, no socket can be opened.
  lab_hold_mdns_port "$bare" || exit 1
  run_finder "$bare" -wait 1
  [ "$STATUS" = 1 ] || fail "exit status $STATUS, expected 1"
  expect_line "Searching for Portavo devices on following interfaces: []"
  expect_line_re "Failed to initialize resolver: .+"
  expect_no_line_re "No more devices found|performing deep search|Scanning network|Portavo device found"
  expect_urls ""
elif [ "$LAB_CASE" = foreign_answers ]; then
  lab_create 29
  # Whatever arrives is read: no reverse-path filter drops the far sender's packets.
  ip netns exec "$LAB_CLIENT" sysctl -qw net.ipv4.conf.all.rp_filter=0 \
    net.ipv4.conf.pvf0.rp_filter=0
  lab_start_answers || exit 1
  run_finder "$LAB_CLIENT" -wait 3 -open all
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  grep -q "the browser asked; answering" "$LAB_TMP/answers.log" || fail "no answer was sent"
  # The near device's answers come the same way as the far one's, so they did arrive.
  expect_line "Found Porttavo device near.local. with v4IPs [$LAB_DEVICE_IP] and v6IPs []."
  expect_no_line_re "far\.local|stranger\.local|port\.local|127\.0\.0\.1|$(re_quote "$LAB_FAR_IP")"
  expect_line "Found 1 Portavo device, opened 1 page."
  expect_urls "http://$LAB_DEVICE_IP:8085"
elif [ "$LAB_CASE" = link_local_lan ] || [ "$LAB_CASE" = direct_cable ] ||
  [ "$LAB_CASE" = two_addresses ] || [ "$LAB_CASE" = link_flap ]; then
  first_ipv4=""
  case "$LAB_CASE" in
    link_local_lan) lab_create 29; first_ipv4=169.254.7.2 ;;
    direct_cable) lab_create 16 169.254.7 169.254.0.0/16 ;;
    *) lab_create 29 ;;
  esac
  [ "$LAB_CASE" != two_addresses ] ||
    ip -n "$LAB_CLIENT" addr add "${LAB_CLIENT_IP%.1}.3/${LAB_NET#*/}" dev pvf0
  lab_start_devices announce $first_ipv4 || exit 1
  deep_url="http://$LAB_DEVICE_IP:3333"
  green_url="http://$LAB_DEVICE_IP:8081"
  lab2_url="http://$LAB_DEVICE_IP:8082"
  v4_list="$(re_quote "$LAB_DEVICE_IP")"
  [ -z "$first_ipv4" ] || v4_list="($(re_quote "$first_ipv4") $v4_list|$v4_list $(re_quote "$first_ipv4"))"
  started=$SECONDS
  case "$LAB_CASE" in
    two_addresses) run_finder "$LAB_CLIENT" -deep -wait 3 -open all ;;
    link_flap)
      run_finder_through_link_flap 6
      ;;
    *) run_finder "$LAB_CLIENT" -wait 3 -open all ;;
  esac
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  for device in greenhouse lab2; do
    # The link flap takes the client's IPv6 address; the device may answer without AAAA then.
    expect_line_re "Found Porttavo device $device\.local\. with v4IPs \[$v4_list\] and v6IPs \[.*\]\."
  done
  expect_no_line_re "No devices found via zeroconf|Failed to initialize resolver"
  case "$LAB_CASE" in
    direct_cable)
      expect_line "Scanning network 169.254.0.0/16"
      expect_line "Leaving 169.254.0.0/16 (65536 addresses) for the second scan; -deep scans it first"
      expect_no_line_re "^Found 169"
      # Walking the /16 first would take over 20 minutes; the run takes seconds (under Wine,
      # whose start and threads are slower, up to about 20).
      [ $((SECONDS - started)) -le 60 ] || fail "the run took $((SECONDS - started)) s"
      expect_line "Found 2 Portavo devices, opened 2 pages."
      expect_urls "$green_url $lab2_url"
      ;;
    two_addresses)
      expect_count 2 "Scanning network $LAB_NET"
      expect_count 2 "Found $LAB_DEVICE_IP"
      expect_line "Found 2 Portavo devices, opened 3 pages."
      expect_urls "$deep_url $green_url $lab2_url"
      ;;
    *)
      expect_line "Found 2 Portavo devices, opened 3 pages."
      expect_urls "$deep_url $green_url $lab2_url"
      ;;
  esac
elif [ "$LAB_CASE" = command_line ]; then
  # Command lines the parser does not take end before anything is scanned or opened; in the lab,
  # so that a line wrongly taken scans the lab alone. The usage has no time stamps: the raw
  # standard error is checked.
  lab_create 29
  lab_start_devices announce || exit 1
  slash_help=2
  [ -z "$UNDER_WINE" ] || slash_help=0
  usage_line="Usage of pv-finder:"
  # The first run starts the lab's Wine server; the others run under it.
  start_finder "$LAB_CLIENT" -h
  wait "$FINDER_PID"
  check_command_line() {  # STATUS FIRST-LINE ARGUMENTS...
    local want="$1" first="$2" status got
    shift 2
    if [ "$*" != -h ]; then
      : >"$LAB_TMP/finder.log"
      ip netns exec "$LAB_CLIENT" env PATH="$LAB_TMP/bin:$PATH" timeout 90 \
        ${UNDER_WINE:+wine} "$PV_FINDER" "$@" 2>"$LAB_TMP/finder.log"
    fi
    status=$?
    [ "$*" != -h ] || status=0
    [ "$status" = "$want" ] || fail "$*: exit status $status, expected $want"
    got="$(head -1 "$LAB_TMP/finder.log" | tr -d '\r')"
    [ "$got" = "$first" ] || fail "$*: first line '$got', expected '$first'"
    grep -qxF "  -open string" <(tr -d '\r' <"$LAB_TMP/finder.log") || fail "$*: no usage"
    if grep -qE "Searching for|Scanning network|Found" "$LAB_TMP/finder.log"; then
      fail "$*: a run started"
    fi
  }
  check_command_line 0 "$usage_line" -h
  refused() { echo "unexpected argument \"$1\": $2"; }
  slash_first() {
    if [ "$slash_help" = 0 ]; then echo "$usage_line"; else refused "$1" "only options are understood"; fi
  }
  for word in /h /help /HELP '/?'; do
    check_command_line "$slash_help" "$(slash_first "$word")" "$word"
  done
  check_command_line 2 "$(refused /open 'options start with "-" (-open)')" /open false
  check_command_line 2 "$(refused /wait 'options start with "-" (-wait)')" /wait 1
  check_command_line 2 "$(refused extra "only options are understood")" -wait 1 -open false extra
  check_command_line 2 "$(refused now "only options are understood")" -wait 1 -- now
  URLS="$LAB_TMP/opened-urls"
  expect_urls ""
elif [ "$LAB_CASE" = link_drop ]; then
  # A /24 whose link is down from 1 s into the first scan to 3 s later: the walk reaches the
  # addresses after the first hundred while it is down. The device answers at .200 too.
  lab_create 24
  silent_ip="${LAB_DEVICE_IP%.2}.200"
  ip -n "$LAB_DEVICE" addr add "$silent_ip/24" dev pvf1
  lab_start_devices announce "" --listen "$silent_ip" || exit 1
  run_finder_through_link_flap 3
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  lost_re="Lost the way to $(re_quote "$LAB_NET"): [0-9]+ address(es)? not probed \(.+\); probing them again when it is back \(waiting at most 5 s\)"
  expect_line_re "$lost_re"
  # The retry found the device at .200, in the first scan: after the lost line, before the
  # browse's end; nothing was left unprobed.
  lost_line="$(grep -xE -- "$lost_re" <<<"$LOG" | head -1)"
  [ -z "$lost_line" ] || expect_order "$lost_line" "Found $silent_ip"
  lost_count="$(sed -E 's/^Lost the way to [^:]+: ([0-9]+ address(es)?) .*/\1/' <<<"$lost_line")"
  expect_line "$LAB_NET can be reached again: probing $lost_count"
  expect_order "Found $silent_ip" "No more devices found."
  expect_no_line_re "^Not probed|could not be probed"
  for device in greenhouse lab2; do
    expect_line_re "Found Porttavo device $device\.local\. with v4IPs \[$(re_quote "$LAB_DEVICE_IP")\] and v6IPs \[.*\]\."
  done
  expect_line "Found 3 Portavo devices, opened 4 pages."
  expect_urls "http://$silent_ip:3333 http://$LAB_DEVICE_IP:3333 http://$LAB_DEVICE_IP:8081 http://$LAB_DEVICE_IP:8082"
elif [ "$LAB_CASE" = ipv4_answer_lost ] || [ "$LAB_CASE" = open_typed_name ]; then
  lab_create 29
  if [ "$LAB_CASE" = ipv4_answer_lost ]; then
    # Avahi 0.8 announces a service three times (after 0, 1 and 3 seconds), then stays quiet.
    lab_start_announcement_watch 'Gewächshaus 3 (Portavo)' 3 || exit 1
  fi
  lab_start_avahi 'Gewächshaus 3 (Portavo)' 8083 pvf-avahi || exit 1
  if [ "$LAB_CASE" = open_typed_name ]; then
    run_finder "$LAB_CLIENT" -wait 3 -open 'Gewächshaus 3'
  else
    # The device is quiet, as it is long after its start: it only answers questions.
    lab_await_announcements || exit 1
    # Every IPv4 packet from the device is lost until the route is removed: strict reverse-path
    # filtering with the device's address routed to lo. Avahi answers the first query over IPv6
    # with SRV and AAAA but no A; only its lost IPv4 answer held the A record.
    ip netns exec "$LAB_CLIENT" sysctl -qw net.ipv4.conf.all.rp_filter=1 \
      net.ipv4.conf.pvf0.rp_filter=1
    ip -n "$LAB_CLIENT" route add "$LAB_DEVICE_IP/32" dev lo
    drops_before="$(rp_filter_drops "$LAB_CLIENT")"
    start_finder "$LAB_CLIENT" -wait 4 -open all
    # The browse starts as soon as the deep scan has logged its last network.
    await_log_line 'Skipping IPV6 network fe80::' 60
    browse_start="$(date +%s%N)"
    # The loss must have happened: wait until an IPv4 answer of the device has been dropped.
    for _ in $(seq 1 150); do
      [ "$(rp_filter_drops "$LAB_CLIENT")" -gt "$drops_before" ] && break
      sleep 0.02
    done
    [ "$(rp_filter_drops "$LAB_CLIENT")" -gt "$drops_before" ] ||
      fail "no IPv4 packet of the device was dropped: the loss did not happen"
    left_ms=$((500 - ($(date +%s%N) - browse_start) / 1000000))
    [ "$left_ms" -le 0 ] || sleep "$(printf '0.%03d' "$left_ms")"
    ip -n "$LAB_CLIENT" route del "$LAB_DEVICE_IP/32" dev lo
    finish_finder
  fi
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  found="Found Porttavo device pvf-avahi.local. with v4IPs [$LAB_DEVICE_IP] and v6IPs [$LAB_DEVICE_IP6]."
  expect_line "$found"
  expect_count 1 "$found"
  expect_order "$found" "No more devices found."
  expect_no_line_re "No devices found via zeroconf"
  expect_urls "http://$LAB_DEVICE_IP:8083"
elif [ "$LAB_CASE" = crowded_slow_opener ]; then
  lab_create 29
  lab_start_devices announce "" --many 200 || exit 1
  # Each page takes the opener 0.1 s: 20 s for all one after another, more than the browse. The
  # browse is long enough for python-zeroconf's answers on a loaded machine (it may take
  # seconds to answer 200 instances).
  LAB_OPENER_DELAY=0.1 run_finder "$LAB_CLIENT" -wait 10 -open all
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  found_re="^Found Porttavo device dev[0-9]+\.local\. with v4IPs \[$(re_quote "$LAB_DEVICE_IP")\] and v6IPs \[$(re_quote "$LAB_DEVICE_IP6")\]\.$"
  n="$(grep -E -- "$found_re" <<<"$LOG" | sort -u | wc -l)"
  [ "$n" = 200 ] || fail "$n of the 200 devices found"
  n="$(grep -cE -- "^Device 'Device\\\\ [0-9]+': opening http://$(re_quote "$LAB_DEVICE_IP"):9[0-9]{3}$" <<<"$LOG")"
  [ "$n" = 200 ] || fail "$n of the 200 device lines say their page opens"
  # Every device was logged before the browse's deadline.
  last_device="$(grep -nE -- "^Device 'Device" <<<"$LOG" | tail -1 | cut -d: -f1)"
  browse_end="$(grep -nxF "No more devices found." <<<"$LOG" | cut -d: -f1)"
  [ -n "$last_device" ] && [ -n "$browse_end" ] && [ "$last_device" -lt "$browse_end" ] ||
    fail "device lines after the browse's end"
  expect_line "Found 200 Portavo devices, opened 201 pages."
  expected_urls="$( (echo "http://$LAB_DEVICE_IP:3333"; for i in $(seq 1 200); do echo "http://$LAB_DEVICE_IP:$((9000 + i))"; done) | sort | tr '\n' ' ' | sed 's/ $//')"
  expect_urls "$expected_urls"
elif [ "$LAB_CASE" = log_lines ]; then
  lab_create 29
  lab_start_devices announce "" --ipv6-only-device || exit 1
  if [ -n "$UNDER_WINE" ]; then
    # The shell refuses every page: the lab's prefix has no program for http URLs.
    before_finder() {
      ip netns exec "$1" wine reg delete 'HKEY_CLASSES_ROOT\http' /f </dev/null >/dev/null 2>&1 \
        3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- || fail "the http association could not be removed"
    }
    run_finder "$LAB_CLIENT" -wait 3 -open all
  else
    LAB_OPENER_FAIL=":8082" run_finder "$LAB_CLIENT" -wait 3 -open all
  fi
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  ip_re="$(re_quote "$LAB_DEVICE_IP")"
  expect_line "Found Porttavo device six.local. with v4IPs [] and v6IPs [$LAB_DEVICE_IP6]."
  expect_line "Device 'Six': no page, it announced no IPv4 address"
  expect_line "Device 'Greenhouse': opening http://$LAB_DEVICE_IP:8081"
  expect_line "Device 'Lab\ 2': opening http://$LAB_DEVICE_IP:8082"
  # Each device's line follows its own.
  for pair in "greenhouse|Greenhouse" 'lab2|Lab\ 2' "six|Six"; do
    grep -A1 -E "^Found Porttavo device ${pair%%|*}\.local\. " <<<"$LOG" | sed -n 2p |
      grep -qF -- "Device '${pair#*|}': " ||
      fail "the device line of ${pair%%|*} does not follow its Found line"
  done
  # The deep-scan hit's page line follows its Found line.
  grep -A1 -xF "Found $LAB_DEVICE_IP" <<<"$LOG" | grep -qxF "http://$LAB_DEVICE_IP:3333" ||
    fail "the hit's page line does not follow its Found line"
  if [ -n "$UNDER_WINE" ]; then
    expect_line_re "Cannot open http://$ip_re:8081: ShellExecuteW: .+"
    expect_line "Found 3 Portavo devices, opened 0 pages, 3 failed."
    expect_urls ""
  else
    expect_line "Cannot open http://$LAB_DEVICE_IP:8082: xdg-open: a required tool could not be found (exit status 3)"
    expect_line "Found 3 Portavo devices, opened 2 pages, 1 failed."
    expect_urls "http://$LAB_DEVICE_IP:3333 http://$LAB_DEVICE_IP:8081"
  fi
elif [ "$LAB_CASE" = interrupted ]; then
  lab_create 29
  lab_start_devices announce || exit 1
  started=$SECONDS
  start_finder "$LAB_CLIENT" -wait 60 -open all
  await_log_line "^.{20}Found Porttavo device greenhouse" 60 &&
    await_log_line "^.{20}Found Porttavo device lab2" 30
  # Every page opened, so that the verdict so far is known.
  for _ in $(seq 1 300); do
    [ "$(sort -u "$URLS" | wc -l)" -ge 3 ] && break
    sleep 0.05
  done
  # Ctrl+C (timeout hands the signal on to pv-finder).
  kill -INT "$FINDER_PID"
  finish_finder
  # 128 + SIGINT; under Wine STATUS_CONTROL_C_EXIT, of which the system sees the low byte.
  expected_status=130
  [ -z "$UNDER_WINE" ] || expected_status=$((0xC000013A & 0xFF))
  [ "$STATUS" = "$expected_status" ] || fail "exit status $STATUS, expected $expected_status"
  [ $((SECONDS - started)) -lt 50 ] || fail "the run went on for $((SECONDS - started)) s"
  expect_line "Interrupted."
  expect_order "Interrupted." "Found 2 Portavo devices, opened 3 pages."
  [ "$(tail -n 1 <<<"$LOG")" = "Found 2 Portavo devices, opened 3 pages." ] ||
    fail "the verdict is not the last line"
  expect_no_line_re "No more devices found|performing deep search"
elif [ "$LAB_CASE" = cache_flood ]; then
  lab_create 29
  lab_start_devices announce || exit 1
  lab_start_flood || exit 1
  run_finder "$LAB_CLIENT" -wait 5 -open all
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  grep -q "the browser asked; flooding" "$LAB_TMP/flood.log" || fail "the flood never started"
  grep -q "Late (Portavo) announced" "$LAB_TMP/flood.log" || fail "the late device never came"
  for device in greenhouse lab2 late; do
    expect_line "Found Porttavo device $device.local. with v4IPs [$LAB_DEVICE_IP] and v6IPs [$LAB_DEVICE_IP6]."
  done
  expect_no_line_re "No devices found via zeroconf"
  expect_urls "http://$LAB_DEVICE_IP:3333 http://$LAB_DEVICE_IP:8081 http://$LAB_DEVICE_IP:8082 http://$LAB_DEVICE_IP:8084"
elif [ "$LAB_CASE" = sender_flood ]; then
  lab_create 29
  lab_start_devices announce || exit 1
  lab_start_junk_flood || exit 1
  wait_s=6
  start_finder "$LAB_CLIENT" -wait "$wait_s" -open all
  # The browse starts as soon as the deep scan has logged its last network.
  await_log_line 'Skipping IPV6 network fe80::' 60
  browse_start="$(date +%s%N)"
  await_log_line '^.{20}No more devices found\.$' $((wait_s + 30))
  browse_ms=$((($(date +%s%N) - browse_start) / 1000000))
  lab_log "the browse took ${browse_ms} ms with -wait $wait_s"
  finish_finder
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  grep -q "flooding" "$LAB_TMP/junk.log" || fail "the flood never started"
  # The browse ends when -wait says, give or take the log's polling and a loaded machine.
  [ "$browse_ms" -le $((wait_s * 1000 + 2000)) ] ||
    fail "the browse ended ${browse_ms} ms after it started, with -wait $wait_s"
  for device in greenhouse lab2; do
    found="Found Porttavo device $device.local. with v4IPs [$LAB_DEVICE_IP] and v6IPs [$LAB_DEVICE_IP6]."
    expect_line "$found"
    expect_order "$found" "No more devices found."
  done
  expect_count 1 "$LAB_FLOOD_IP on pvf0 announced more than 512 services: further ones from it are ignored."
  expect_no_line_re "Junk|No devices found via zeroconf"
  expect_line "Found 2 Portavo devices, opened 3 pages."
  expect_urls "http://$LAB_DEVICE_IP:3333 http://$LAB_DEVICE_IP:8081 http://$LAB_DEVICE_IP:8082"
elif [ "$LAB_CASE" = same_name_two_links ]; then
  lab_create 29
  lab_add_second_link
  lab_start_service "$LAB_DEVICE" bridge1 "$LAB_DEVICE_IP" "$LAB_DEVICE_IP6" \
    "Bridge (Portavo)" bridge.local. 8090 || exit 1
  lab_start_service "$LAB_DEVICE2" bridge2 "$LAB_DEVICE_IP_2" "$LAB_DEVICE_IP6_2" \
    "Bridge (Portavo)" bridge.local. 8090 || exit 1
  run_finder "$LAB_CLIENT" -wait 3 -open all
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"
  # One line for each interface, with the addresses heard there.
  expect_count 1 "Found Porttavo device bridge.local. with v4IPs [$LAB_DEVICE_IP] and v6IPs [$LAB_DEVICE_IP6]."
  expect_count 1 "Found Porttavo device bridge.local. with v4IPs [$LAB_DEVICE_IP_2] and v6IPs [$LAB_DEVICE_IP6_2]."
  [ "$(grep -c '^Found Porttavo device' <<<"$LOG")" = 2 ] || fail "expected two device lines"
  expect_line "Found 2 Portavo devices, opened 4 pages."
  expect_urls "$(printf '%s\n' "http://$LAB_DEVICE_IP:3333" "http://$LAB_DEVICE_IP:8090" \
    "http://$LAB_DEVICE_IP_2:3333" "http://$LAB_DEVICE_IP_2:8090" | sort | tr '\n' ' ' | sed 's/ $//')"
else
  lab_create 29
  lab_start_devices announce || exit 1
  deep_url="http://$LAB_DEVICE_IP:3333"
  green_url="http://$LAB_DEVICE_IP:8081"
  lab2_url="http://$LAB_DEVICE_IP:8082"
  case "$LAB_CASE" in
    open_all) args=(-open all) ;;
    open_false) args=(-open=false) ;;
    open_name) args=(-open Greenhouse) ;;
    open_escaped_name) args=(-open 'Lab\ 2') ;;
    open_empty) args=(-open '') ;;
    wait_zero) args=(-wait 0) ;;
    deep_forced) args=(-deep -open all) ;;
    *) lab_log "unknown case $LAB_CASE"; exit 1 ;;
  esac
  [ "$LAB_CASE" = wait_zero ] || args+=(-wait 3)
  run_finder "$LAB_CLIENT" "${args[@]}"
  [ "$STATUS" = 0 ] || fail "exit status $STATUS, expected 0"

  # Wine's adapters are the namespace's interfaces, loopback listed as multicast-capable.
  expect_line "Searching for Portavo devices on following interfaces: [${UNDER_WINE:+lo }pvf0]"
  expect_line "Scanning network $LAB_NET"
  expect_line "Scanning network ${LAB_V6_NET}/64"
  expect_line "Skipping IPV6 network $LAB_CLIENT_IP6"
  expect_line "Scanning network fe80::/64"
  expect_line_re "Skipping IPV6 network fe80::[0-9a-f:]+"
  expect_line "$deep_url"
  expect_line "No more devices found."
  expect_no_line_re "Printer|printer"
  greenhouse="Found Porttavo device greenhouse.local. with v4IPs [$LAB_DEVICE_IP] and v6IPs [$LAB_DEVICE_IP6]."
  lab2="Found Porttavo device lab2.local. with v4IPs [$LAB_DEVICE_IP] and v6IPs [$LAB_DEVICE_IP6]."

  if [ "$LAB_CASE" = wait_zero ]; then
    expect_no_line_re "Found Porttavo device"
    expect_count 2 "Found $LAB_DEVICE_IP"
    expect_order "No more devices found." "No devices found via zeroconf, performing deep search."
    # A page already opened in the run is not opened again.
    expect_urls "$deep_url"
  else
    expect_line "$greenhouse"
    expect_line "$lab2"
    expect_order "$greenhouse" "No more devices found."
    expect_order "$lab2" "No more devices found."
    expect_no_line_re "No devices found via zeroconf"
    if [ "$LAB_CASE" = deep_forced ]; then
      expect_count 2 "Found $LAB_DEVICE_IP"
      expect_order "No more devices found." "Performing deep search."
    else
      expect_count 1 "Found $LAB_DEVICE_IP"
      expect_no_line_re "Performing deep search"
    fi
    # The line after each device's names it as -open takes it and says what became of its page.
    case "$LAB_CASE" in
      open_all) expect_line "Device 'Lab\\ 2': opening $lab2_url" ;;
      open_false) expect_line "Device 'Greenhouse': not opening $green_url, -open is false" ;;
      open_name)
        expect_line "Device 'Greenhouse': opening $green_url"
        expect_line "Device 'Lab\\ 2': not opening $lab2_url, -open selects 'Greenhouse'"
        ;;
    esac
    case "$LAB_CASE" in
      open_all) expect_urls "$deep_url $green_url $lab2_url" ;;
      open_false) expect_urls "" ;;
      open_name) expect_urls "$green_url" ;;
      open_escaped_name) expect_urls "$lab2_url" ;;
      open_empty) expect_urls "$deep_url" ;;
      deep_forced) expect_urls "$deep_url $green_url $lab2_url" ;;
    esac
  fi
fi

[ -z "${LAB_SHOW_LOG:-}" ] || cat "$LAB_TMP/finder.log" >&2
if [ "$failures" -gt 0 ]; then
  lab_log "$failures check(s) failed; the log was:"
  cat "$LAB_TMP/finder.log" >&2
  if [ -s "$LAB_TMP/devices.log" ]; then
    lab_log "the devices' output was:"
    tail -n 40 "$LAB_TMP/devices.log" >&2
  fi
  exit 1
fi
lab_log "passed: $LAB_CASE"
exit 0
