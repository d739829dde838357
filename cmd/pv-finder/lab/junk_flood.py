"""A host on the lab's network that announces without end: from its own address and port 5353
it sends RATE responses a second to the multicast group, each holding 100 pointers of
_http._tcp.local to instances named "Junk N (Portavo)", every name new (TTL 4500). It starts at
once and stops by itself after --seconds."""

import argparse
import socket
import struct
import time

from mdns_lab import GROUP, PORT, name

RECORDS_PER_PACKET = 100


def packet(first):
    """A response with the pointers to the instances FIRST ... FIRST + RECORDS_PER_PACKET - 1."""
    service = name(b"_http", b"_tcp", b"local")
    header = struct.pack("!HHHHHH", 0, 0x8400, 0, RECORDS_PER_PACKET, 0, 0)
    records = []
    for number in range(first, first + RECORDS_PER_PACKET):
        label = f"Junk {number} (Portavo)".encode()
        # The owner is the service's name in the first record; the target is the new label,
        # then a pointer to that name.
        if not records:
            owner = service
        else:
            owner = struct.pack("!H", 0xC000 | 12)
        target = bytes([len(label)]) + label + struct.pack("!H", 0xC000 | 12)
        records.append(owner + struct.pack("!HHIH", 12, 1, 4500, len(target)) + target)
    return header + b"".join(records)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ipv4", required=True, help="this host's address")
    parser.add_argument("--rate", type=float, default=100, help="packets a second")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sender.bind((args.ipv4, PORT))
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.ipv4))
    with open(args.ready, "w", encoding="ascii") as ready:
        ready.write("ready\n")
    print("flooding", flush=True)

    start = time.monotonic()
    sent = 0
    while time.monotonic() - start < args.seconds:
        sender.sendto(packet(sent * RECORDS_PER_PACKET), (GROUP, PORT))
        sent += 1
        # Paced by the clock, not by the sleeps: a late wake-up sends what is due at once.
        delay = start + sent / args.rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    print(f"done after {sent} packets", flush=True)


if __name__ == "__main__":
    main()
