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
# LAB_DEVICE_IP6.
lab_create() {
  local prefix="$1" third=$(($$ % 250))
  if [ "$prefix" -le 16 ]; then third=0; fi
  LAB_CLIENT="pvf-c-$$-${LAB_CASE:-x}"
  LAB_DEVICE="pvf-d-$$-${LAB_CASE:-x}"
  LAB_CLIENT="${LAB_CLIENT:0:40}"
  LAB_DEVICE="${LAB_DEVICE:0:40}"
  LAB_NET="10.${LAB_V4_B}.${third}.0/${prefix}"
  LAB_CLIENT_IP="10.${LAB_V4_B}.${third}.1"
  LAB_DEVICE_IP="10.${LAB_V4_B}.${third}.2"
  LAB_CLIENT_IP6="${LAB_V6_NET}1"
  LAB_DEVICE_IP6="${LAB_V6_NET}2"
  lab_add_namespace "$LAB_CLIENT"
  lab_add_namespace "$LAB_DEVICE"
  ip -n "$LAB_CLIENT" link add pvf0 type veth peer name pvf1 netns "$LAB_DEVICE"
  # No duplicate-address detection: addresses are usable at once, link-local ones included.
  ip netns exec "$LAB_CLIENT" sysctl -qw net.ipv6.conf.pvf0.accept_dad=0
  ip netns exec "$LAB_DEVICE" sysctl -qw net.ipv6.conf.pvf1.accept_dad=0
  ip -n "$LAB_CLIENT" addr add "$LAB_CLIENT_IP/$prefix" dev pvf0
  ip -n "$LAB_DEVICE" addr add "$LAB_DEVICE_IP/$prefix" dev pvf1
  ip -n "$LAB_CLIENT" addr add "$LAB_CLIENT_IP6/64" dev pvf0 nodad
  ip -n "$LAB_DEVICE" addr add "$LAB_DEVICE_IP6/64" dev pvf1 nodad
  ip -n "$LAB_CLIENT" link set pvf0 up
  ip -n "$LAB_DEVICE" link set pvf1 up
}

# Starts the device side: a TCP listener on 3333 and, unless "silent", the multicast DNS
# responder announcing the services. Waits until it is ready.
lab_start_devices() {
  local mode="${1:-announce}" ready="$LAB_TMP/devices.ready"
  ip netns exec "$LAB_DEVICE" "$LAB_PYTHON" "$LAB_DIR/devices.py" --mode "$mode" \
    --ipv4 "$LAB_DEVICE_IP" --ipv6 "$LAB_DEVICE_IP6" --ready "$ready" \
    >"$LAB_TMP/devices.log" 2>&1 &
  LAB_PIDS+=("$!")
  local i
  for i in $(seq 1 150); do
    [ -e "$ready" ] && return 0
    kill -0 "${LAB_PIDS[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  lab_log "the device side did not start:"
  cat "$LAB_TMP/devices.log" >&2
  return 1
}
