# Shared by the lab tests and the benchmark: a lab of two network namespaces joined by a veth
# pair, "client" (where pv-finder runs) and "device" (where the devices answer). Nothing in it
# can reach the machine's own network: the namespaces have no route out.
#
# Source this file, then call lab_init, lab_create PREFIXLEN; lab_cleanup runs on exit.

LAB_PYTHON=/usr/bin/python3  # Debian's python3-zeroconf is installed for this interpreter
LAB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
LAB_NAMESPACES=()
LAB_PIDS=()
LAB_TMP=""

lab_log() { echo "lab: $*" >&2; }

# Exits 77 (skip) with a reason, except under CI, where every lab test must run.
lab_skip() {
  if [ "${CI:-}" = "true" ]; then
    lab_log "cannot run under CI: $*"
    exit 1
  fi
  lab_log "SKIPPED: $*"
  exit 77
}

lab_cleanup() {
  local pid ns
  lab_wine_stop
  for pid in "${LAB_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for ns in "${LAB_NAMESPACES[@]}"; do
    # Whatever is still running inside a namespace of ours was started by this lab.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -9 "$pid" 2>/dev/null || true
    done
    ip netns del "$ns" 2>/dev/null || true
  done
  LAB_NAMESPACES=()
  LAB_PIDS=()
  if [ -n "$LAB_TMP" ]; then rm -rf "$LAB_TMP"; fi
}

# Picks a 10.x.0.0/16 range and an IPv6 /64 that overlap no address or route of the machine.
lab_pick_subnets() {
  local choice
  choice="$("$LAB_PYTHON" - "$(ip -o addr show; ip route show; ip -6 route show)" <<'PY'
import ipaddress, re, sys
taken = []
for word in re.findall(r"[0-9a-fA-F:.]+/\d+", sys.argv[1]):
    try:
        taken.append(ipaddress.ip_network(word, strict=False))
    except ValueError:
        pass
def free(net):
    return all(net.version != t.version or not net.overlaps(t) for t in taken)
v4 = next(n for n in (ipaddress.ip_network(f"10.{b}.0.0/16") for b in range(213, 250)) if free(n))
v6 = next(n for n in (ipaddress.ip_network(f"fd42:{b:x}::/64") for b in range(0x213, 0x300)) if free(n))
print(v4.network_address.packed[1], v6.network_address)
PY
)" || return 1
  LAB_V4_B="${choice% *}"
  LAB_V6_NET="${choice#* }"
}

# Removes namespaces left by labs whose script was killed before its clean-up could run (the
# creating script's PID is part of each name).
lab_remove_stale() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^pvf-[a-z]+-[0-9]+'); do
    pid="$(cut -d- -f3 <<<"$ns")"
    if ! kill -0 "$pid" 2>/dev/null; then
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
}

lab_init() {
  [ "$(id -u)" = 0 ] || lab_skip "needs root to create network namespaces"
  command -v ip >/dev/null || lab_skip "iproute2 (ip) is not installed"
  "$LAB_PYTHON" -c 'import zeroconf' 2>/dev/null || lab_skip "python3-zeroconf is not installed"
  trap lab_cleanup EXIT
  trap 'exit 130' INT TERM
  LAB_TMP="$(mktemp -d /tmp/pvf-lab.XXXXXX)"
  local probe="pvf-probe-$$"
  ip netns add "$probe" 2>/dev/null || lab_skip "cannot create network namespaces here"
  ip netns del "$probe"
  lab_remove_stale
  lab_pick_subnets || { lab_log "no free subnet"; exit 1; }
}

lab_add_namespace() {
  ip netns add "$1"
  LAB_NAMESPACES+=("$1")
  ip -n "$1" link set lo up
}

# Creates the client and device namespaces, joined on a /PREFIXLEN IPv4 network and an IPv6
# /64. Sets LAB_CLIENT, LAB_DEVICE, LAB_NET, LAB_CLIENT_IP, LAB_DEVICE_IP, LAB_CLIENT_IP6,
# LAB_DEVICE_IP6. The IPv4 addresses are BASE.1 and BASE.2 in the network NET when given
# (lab_create 16 169.254.7 169.254.0.0/16: a direct cable's link-local addresses).
lab_create() {
  local prefix="$1" third=$(($$ % 250))
  if [ "$prefix" -le 16 ]; then third=0; fi
  local base="${2:-10.${LAB_V4_B}.${third}}"
  LAB_CLIENT="pvf-c-$$-${LAB_CASE:-x}"
  LAB_DEVICE="pvf-d-$$-${LAB_CASE:-x}"
  LAB_CLIENT="${LAB_CLIENT:0:40}"
  LAB_DEVICE="${LAB_DEVICE:0:40}"
  LAB_NET="${3:-${base}.0/${prefix}}"
  LAB_CLIENT_IP="${base}.1"
  LAB_DEVICE_IP="${base}.2"
  LAB_CLIENT_IP6="${LAB_V6_NET}1"
  LAB_DEVICE_IP6="${LAB_V6_NET}2"
  lab_add_namespace "$LAB_CLIENT"
  lab_add_namespace "$LAB_DEVICE"
  lab_join "$LAB_CLIENT" pvf0 "$LAB_CLIENT_IP/$prefix" "$LAB_CLIENT_IP6/64" \
    "$LAB_DEVICE" pvf1 "$LAB_DEVICE_IP/$prefix" "$LAB_DEVICE_IP6/64"
}

# Joins the client namespace's interface CLIENT_IF to the device namespace's DEVICE_IF by a veth
# pair, each end with its IPv4 and IPv6 address (address/prefix), and brings both up:
#   lab_join CLIENT_NS CLIENT_IF CLIENT_V4 CLIENT_V6 DEVICE_NS DEVICE_IF DEVICE_V4 DEVICE_V6
lab_join() {
  ip -n "$1" link add "$2" type veth peer name "$6" netns "$5"
  # No duplicate-address detection: addresses are usable at once, link-local ones included.
  ip netns exec "$1" sysctl -qw "net.ipv6.conf.$2.accept_dad=0"
  ip netns exec "$5" sysctl -qw "net.ipv6.conf.$6.accept_dad=0"
  ip -n "$1" addr add "$3" dev "$2"
  ip -n "$5" addr add "$7" dev "$6"
  ip -n "$1" addr add "$4" dev "$2" nodad
  ip -n "$5" addr add "$8" dev "$6" nodad
  ip -n "$1" link set "$2" up
  ip -n "$5" link set "$6" up
}

# Runs a command in the namespace NS in the background, its output in LOG, and waits (at most
# 15 s) until the shell test READY succeeds. LAB_PIDS[-1] is its process then.
lab_start_in() {
  local ns="$1" log="$2" ready="$3"
  shift 3
  ip netns exec "$ns" "$@" >"$log" 2>&1 &
  LAB_PIDS+=("$!")
  local i
  for i in $(seq 1 150); do
    eval "$ready" && return 0
    kill -0 "${LAB_PIDS[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  lab_log "$1 did not start:"
  cat "$log" >&2
  return 1
}

# Starts the device side: a TCP listener on 3333 and, unless "silent", the multicast DNS
# responder announcing the services, with the further IPv4 address FIRST before its own when
# given; further arguments go to devices.py (--many N, --ipv6-only-device). Waits until it is
# ready.
lab_start_devices() {
  local mode="${1:-announce}" first=()
  [ -z "${2:-}" ] || first=(--first-ipv4 "$2")
  lab_start_in "$LAB_DEVICE" "$LAB_TMP/devices.log" '[ -e "$LAB_TMP/devices.ready" ]' \
    "$LAB_PYTHON" "$LAB_DIR/devices.py" --mode "$mode" "${first[@]}" \
    --ipv4 "$LAB_DEVICE_IP" --ipv6 "$LAB_DEVICE_IP6" --ready "$LAB_TMP/devices.ready" "${@:3}"
}

# Adds a second device namespace joined to the client by a veth pair of its own (pvf2 in the
# client, pvf3 there), on a /29 and an IPv6 /64 of their own. Sets LAB_DEVICE2, LAB_NET2,
# LAB_CLIENT_IP_2, LAB_DEVICE_IP_2, LAB_DEVICE_IP6_2.
lab_add_second_link() {
  local third=$(( ($$ + 1) % 250 ))
  LAB_DEVICE2="pvf-e-$$-${LAB_CASE:-x}"
  LAB_DEVICE2="${LAB_DEVICE2:0:40}"
  LAB_NET2="10.${LAB_V4_B}.${third}.0/29"
  LAB_CLIENT_IP_2="10.${LAB_V4_B}.${third}.1"
  LAB_DEVICE_IP_2="10.${LAB_V4_B}.${third}.2"
  LAB_DEVICE_IP6_2="${LAB_V6_NET%::}:0:1::2"
  lab_add_namespace "$LAB_DEVICE2"
  lab_join "$LAB_CLIENT" pvf2 "$LAB_CLIENT_IP_2/29" "${LAB_V6_NET%::}:0:1::1/64" \
    "$LAB_DEVICE2" pvf3 "$LAB_DEVICE_IP_2/29" "$LAB_DEVICE_IP6_2/64"
}

# Starts, in namespace NS, a TCP listener on 3333 and a responder announcing the one service
# INSTANCE on HOST and PORT with the addresses IPV4 and IPV6; TAG names its files. Waits until it
# is ready.
lab_start_service() {
  local ns="$1" tag="$2" ipv4="$3" ipv6="$4"
  shift 4
  lab_start_in "$ns" "$LAB_TMP/$tag.log" "[ -e \"\$LAB_TMP/$tag.ready\" ]" \
    "$LAB_PYTHON" "$LAB_DIR/devices.py" --ipv4 "$ipv4" --ipv6 "$ipv6" \
    --ready "$LAB_TMP/$tag.ready" --service "$@"
}

# Starts the host that announces without end (junk_flood.py) at LAB_FLOOD_IP, an address of
# its own in the device namespace's network, sending RATE packets a second (default 100).
lab_start_junk_flood() {
  LAB_FLOOD_IP="${LAB_DEVICE_IP%.2}.3"
  ip -n "$LAB_DEVICE" addr add "$LAB_FLOOD_IP/${LAB_NET#*/}" dev pvf1
  lab_start_in "$LAB_DEVICE" "$LAB_TMP/junk.log" '[ -e "$LAB_TMP/junk.ready" ]' \
    "$LAB_PYTHON" "$LAB_DIR/junk_flood.py" --ipv4 "$LAB_FLOOD_IP" --rate "${1:-100}" \
    --ready "$LAB_TMP/junk.ready"
}

# Starts the senders of answers.py in the device namespace, the far and stranger addresses
# added to its interface, and waits until it listens.
lab_start_answers() {
  LAB_FAR_IP="10.${LAB_V4_B}.250.7"
  LAB_STRANGER_IP="192.0.2.7"
  ip -n "$LAB_DEVICE" addr add "$LAB_FAR_IP/32" dev pvf1
  ip -n "$LAB_DEVICE" addr add "$LAB_STRANGER_IP/32" dev pvf1
  lab_start_in "$LAB_DEVICE" "$LAB_TMP/answers.log" '[ -e "$LAB_TMP/answers.ready" ]' \
    "$LAB_PYTHON" "$LAB_DIR/answers.py" --client "$LAB_CLIENT_IP" --ipv4 "$LAB_DEVICE_IP" \
    --far "$LAB_FAR_IP" --stranger "$LAB_STRANGER_IP" --ready "$LAB_TMP/answers.ready"
}

# Holds UDP port 5353 of IPv4 and IPv6 in namespace NS without sharing it, so that no
# multicast DNS socket can be opened there. Waits until it holds them.
lab_hold_mdns_port() {
  lab_start_in "$1" "$LAB_TMP/hold.log" '[ -e "$LAB_TMP/hold.ready" ]' \
    "$LAB_PYTHON" -c '
import socket, sys, threading
v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
v4.bind(("0.0.0.0", 5353))
v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
v6.bind(("::", 5353))
open(sys.argv[1], "w").write("ready\n")
threading.Event().wait()
' "$LAB_TMP/hold.ready"
}

# Starts the stranger that floods the cache once the client browses (flood.py), and the
# device it announces after the first burst. Waits until it listens.
lab_start_flood() {
  lab_start_in "$LAB_DEVICE" "$LAB_TMP/flood.log" '[ -e "$LAB_TMP/flood.ready" ]' \
    "$LAB_PYTHON" "$LAB_DIR/flood.py" --client "$LAB_CLIENT_IP" \
    --ipv4 "$LAB_DEVICE_IP" --ipv6 "$LAB_DEVICE_IP6" --ready "$LAB_TMP/flood.ready"
}

# Starts avahi-daemon in the device namespace as a bridge device that announces the instance
# NAME of _http._tcp on PORT, host name HOST. Avahi answers a query that came over IPv6 with
# SRV and AAAA records only, as devices running it do. The daemon sees its own configuration
# and runtime folders (bind-mounted over /etc/avahi and /run in a mount namespace of its own),
# so it clashes with no other instance and leaves nothing on the machine. Waits until the
# service is established.
lab_start_avahi() {
  local name="$1" port="$2" host="$3" dir="$LAB_TMP/avahi"
  command -v avahi-daemon >/dev/null || lab_skip "avahi-daemon is not installed"
  mkdir -p "$dir/etc/services" "$dir/run/avahi-daemon"
  : >"$dir/etc/hosts"
  cat >"$dir/etc/avahi-daemon.conf" <<CONF
[server]
host-name=$host
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=pvf1
enable-dbus=no
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=yes
publish-a-on-ipv6=no
[reflector]
enable-reflector=no
[rlimits]
CONF
  cat >"$dir/etc/services/device.service" <<SERVICE
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>$name</name>
  <service><type>_http._tcp</type><port>$port</port></service>
</service-group>
SERVICE
  lab_start_in "$LAB_DEVICE" "$dir/log" 'grep -q "successfully established" "$dir/log"' \
    unshare --mount --propagation private sh -c '
      mount --bind "$1/etc" /etc/avahi && mount --bind "$1/run" /run &&
        exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title \
          -f /etc/avahi/avahi-daemon.conf' avahi "$dir"
}

# Waits until the device has announced the SRV record of the instance NAME (of _http._tcp)
# COUNT times, as seen from the client over IPv4. Start it before the device: it must see the
# first announcement too.
lab_start_announcement_watch() {
  lab_start_in "$LAB_CLIENT" "$LAB_TMP/watch.log" '[ -e "$LAB_TMP/watch.ready" ]' \
    "$LAB_PYTHON" "$LAB_DIR/watch.py" --listen "$LAB_CLIENT_IP" --sender "$LAB_DEVICE_IP" \
    --name "$1._http._tcp.local" --type 33 --count "$2" --ready "$LAB_TMP/watch.ready"
  LAB_WATCH_PID="${LAB_PIDS[-1]}"
}
lab_await_announcements() {
  wait "$LAB_WATCH_PID" && return 0
  lab_log "the announcements did not come:"
  cat "$LAB_TMP/watch.log" >&2
  return 1
}

# Wine, for pv-finder.exe. Wine makes every socket of its programs in the network namespace of
# its server, not of the program: a server outside the lab would put the program's traffic on
# the machine's network. So the lab has a prefix of its own (and with it a server of its own),
# the server is started inside the namespace the program runs in, and nothing runs under Wine
# until the server has been seen there.
LAB_WINE_NS=""

# The lab's prefix in LAB_TMP: the registry of the prefix LAB_WINE_TEMPLATE (a prepared one, as
# the test command's, left untouched) with its C: drive shared. Only a prefix that Wine will not
# update (its time stamp is there) is taken; without one the test is skipped.
lab_wine_prefix() {
  local template="${LAB_WINE_TEMPLATE:-}"
  if [ -z "$template" ] || [ ! -f "$template/system.reg" ] ||
    [ ! -f "$template/.update-timestamp" ]; then
    lab_skip "no prepared Wine prefix (LAB_WINE_TEMPLATE, made by 'wine wineboot --init')"
  fi
  export WINEPREFIX="$LAB_TMP/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WINESERVER
  mkdir -p "$WINEPREFIX/dosdevices"
  cp "$template"/*.reg "$template/.update-timestamp" "$WINEPREFIX/"
  ln -sfn "$(cd "$template" && pwd)/drive_c" "$WINEPREFIX/drive_c"
  ln -sfn ../drive_c "$WINEPREFIX/dosdevices/c:"
  ln -sfn / "$WINEPREFIX/dosdevices/z:"
}

# The PID of the running server of WINEPREFIX: the process whose working folder is the
# server folder Wine names after the prefix's device and inode.
lab_wine_server_pid() {
  local suffix pid
  suffix="$(printf '/server-%x-%x' "0x$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")"
  for pid in $(ip netns pids "$1" 2>/dev/null) $(ls /proc | grep -E '^[0-9]+$'); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      *"$suffix") echo "$pid"; return 0 ;;
    esac
  done
  return 1
}

# Starts the lab's Wine server inside namespace NS and checks that it runs there; exits the test
# otherwise, before anything has run under Wine. Then waits until Wine's network service answers
# (lab_wine_await_network).
lab_wine_start() {
  local ns="$1"
  command -v wine >/dev/null || lab_skip "wine is not installed"
  [ -n "${LAB_WINE_NETWORK_READY:-}" ] && [ -f "$LAB_WINE_NETWORK_READY" ] ||
    lab_skip "no lab-network-ready.exe (LAB_WINE_NETWORK_READY, built with pv-finder.exe)"
  lab_wine_prefix
  # Standard streams on /dev/null and no other descriptor of ours: the server outlives this call.
  ip netns exec "$ns" wineserver -p </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
  LAB_WINE_NS="$ns"
  lab_wine_check "$ns" || exit 1
  lab_wine_await_network "$ns" || exit 1
}

# Waits until the adapter query answers under the lab's server in namespace NS. The first
# program of a new server starts Wine's services, and the network service among them answers
# that query; a program that asks before it has loaded gets "File not found". lab-network-ready
# asks until it gets adapters, for at most 60 s. Its output goes to a file of the lab's: the
# services it starts stay, and keep the descriptors they were given. On a loaded machine the
# new server now and then fails to start that first program at all ("Application could not be
# started"): it is started again, three times at most.
lab_wine_await_network() {
  local ns="$1" log="$LAB_TMP/network-ready.log" attempt
  for attempt in 1 2 3; do
    if ip netns exec "$ns" timeout 90 wine "$LAB_WINE_NETWORK_READY" 60 </dev/null >"$log" 2>&1 \
      3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; then
      lab_log "$(tr -d '\r' <"$log")"
      return 0
    fi
    grep -q "could not be started" "$log" || break
    lab_log "lab-network-ready could not be started (attempt $attempt): $(tr -d '\r' <"$log" | head -1)"
  done
  lab_log "Wine's network service did not answer in the namespace $ns:"
  cat "$log" >&2
  return 1
}

# True when the server of WINEPREFIX runs, and runs in namespace NS. The server may still be
# setting itself up when the call that started it returns: it is looked for until it is seen,
# for at most 10 s.
lab_wine_check() {
  local ns="$1" pid="" i
  for i in $(seq 1 100); do
    pid="$(lab_wine_server_pid "$ns")" && break
    pid=""
    sleep 0.1
  done
  [ -n "$pid" ] || { lab_log "the lab's Wine server is not running"; return 1; }
  if [ "$(readlink "/proc/$pid/ns/net")" != "$(ip netns exec "$ns" readlink /proc/self/ns/net)" ]; then
    lab_log "REFUSED: the lab's Wine server (PID $pid) is not in the namespace $ns"
    return 1
  fi
}

lab_wine_stop() {
  [ -n "$LAB_WINE_NS" ] || return 0
  ip netns exec "$LAB_WINE_NS" wineserver -k </dev/null >/dev/null 2>&1 || true
  LAB_WINE_NS=""
}
