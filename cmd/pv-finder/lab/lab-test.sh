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
# down 1 s into the scan, up 3 s later); sender_flood (a host announcing 10,000 new
# instances a second beside the devices); same_name_two_links (a device of one name behind each
# of two client interfaces). Exit 0 passed, 1 failed, 77 skipped (never under CI=true).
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

# Starts pv-finder in the client namespace with a fake xdg-open that records each URL.
start_finder() {
  local fakebin="$LAB_TMP/bin"
  URLS="$LAB_TMP/opened-urls"
  mkdir -p "$fakebin"
  : >"$URLS"
  : >"$LAB_TMP/finder.log"
  printf '#!/bin/sh\necho "$1" >> "%s"\n' "$URLS" >"$fakebin/xdg-open"
  chmod +x "$fakebin/xdg-open"
  local runner=()
  if [ -n "$UNDER_WINE" ]; then
    # The server and the services started with it see the fake xdg-open as well.
    PATH="$fakebin:$PATH" lab_wine_start "$1"
    lab_wine_check "$1" || exit 1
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
      start_finder "$LAB_CLIENT" -wait 6 -open all
      await_log_line "Scanning network $(re_quote "$LAB_NET")" 30
      sleep 1
      ip -n "$LAB_CLIENT" link set pvf0 down
      sleep 3
      ip -n "$LAB_CLIENT" link set pvf0 up
      finish_finder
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
  exit 1
fi
lab_log "passed: $LAB_CASE"
exit 0
