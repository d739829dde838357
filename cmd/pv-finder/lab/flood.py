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

from mdns_lab import GROUP, PORT, await_question, listen, name

BURST_PACKETS = 20
RECORDS_PER_PACKET = 256
INTERVAL = 0.2
LATE_AFTER = 1.0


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

    listener = listen(args.ipv4)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.ipv4))
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    with open(args.ready, "w", encoding="ascii") as ready:
        ready.write("ready\n")

    end = time.monotonic() + args.seconds
    await_question(listener, args.client, end)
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
