"""A stranger on the lab's network that fills a browser's record cache, and a device that
appears after it. Waits for the browser's first question for _http._tcp.local, then sends a
burst of 20 valid responses holding 256 address records each (unrelated hosts, TTL 4500) every
0.2 seconds, with new host names every time; one second after the first burst it announces
"Late (Portavo)". Stops by itself after --seconds."""

import argparse
import socket
import struct
import threading
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

GROUP = "224.0.0.251"
PORT = 5353
BURST_PACKETS = 20
RECORDS_PER_PACKET = 256
INTERVAL = 0.2
LATE_AFTER = 1.0


def name(*labels):
    return b"".join(bytes([len(label)]) + label for label in labels) + b"\0"


def asks_for_service(packet):
    """Whether the packet is a query naming the service (its PTR question)."""
    wanted = name(b"_http", b"_tcp", b"local").lower()
    if len(packet) < 12:
        return False
    flags, questions = struct.unpack("!2xH H", packet[:6])
    return flags & 0x8000 == 0 and questions > 0 and wanted in packet.lower()


def burst(round_number, address):
    """The burst of one round: its host names are new in every round."""
    packets = []
    for packet_number in range(BURST_PACKETS):
        records = []
        local_at = 0  # where "local" of the first record's name is
        for i in range(RECORDS_PER_PACKET):
            label = f"stranger-{round_number}-{packet_number}-{i}".encode()
            if i == 0:
                owner = name(label, b"local")
                local_at = 12 + 1 + len(label)
            else:  # the label, then a pointer to "local" of the first name
                owner = bytes([len(label)]) + label + struct.pack("!H", 0xC000 | local_at)
            records.append(owner + struct.pack("!HHIH", 1, 0x8001, 4500, 4) + address)
        header = struct.pack("!HHHHHH", 0, 0x8400, 0, RECORDS_PER_PACKET, 0, 0)
        packets.append(header + b"".join(records))
    return packets


def announce_late(ipv4, ipv6):
    zeroconf = Zeroconf(ip_version=IPVersion.All)
    info = ServiceInfo(
        "_http._tcp.local.",
        "Late (Portavo)._http._tcp.local.",
        port=8084,
        server="late.local.",
        addresses=[socket.inet_pton(socket.AF_INET, ipv4), socket.inet_pton(socket.AF_INET6, ipv6)],
        properties={"path": "/"},
    )
    zeroconf.register_service(info)
    print("Late (Portavo) announced", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True, help="the browser's IPv4 address")
    parser.add_argument("--ipv4", required=True, help="this device's IPv4 address")
    parser.add_argument("--ipv6", required=True, help="this device's IPv6 address")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind(("", PORT))
    membership = socket.inet_aton(GROUP) + socket.inet_aton(args.ipv4)
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.ipv4))
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    with open(args.ready, "w", encoding="ascii") as ready:
        ready.write("ready\n")

    end = time.monotonic() + args.seconds
    listener.settimeout(1)
    while time.monotonic() < end:
        try:
            packet, (source, _) = listener.recvfrom(9000)
        except socket.timeout:
            continue
        if source == args.client and asks_for_service(packet):
            break
    print("the browser asked; flooding", flush=True)

    stranger = socket.inet_aton("10.99.0.1")
    first = time.monotonic()
    late = None
    round_number = 0
    while time.monotonic() < end:
        for packet in burst(round_number, stranger):
            sender.sendto(packet, (GROUP, PORT))
        round_number += 1
        if late is None and time.monotonic() - first >= LATE_AFTER:
            # Registering takes over a second (probes, then announcements): the bursts go on.
            late = threading.Thread(target=announce_late, args=(args.ipv4, args.ipv6), daemon=True)
            late.start()
        time.sleep(INTERVAL)
    print(f"done after {round_number} bursts", flush=True)


if __name__ == "__main__":
    main()
