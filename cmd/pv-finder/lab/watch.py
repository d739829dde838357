"""Watches the multicast DNS traffic a namespace receives over IPv4 and ends when a sender has
sent a record in responses a given number of times: 0 then, 1 when the time is up first.
Used to wait until a responder has made all its announcements and is quiet."""

import argparse
import socket
import struct
import sys
import time

GROUP = "224.0.0.251"
PORT = 5353


def read_name(packet, offset):
    """The name at offset as a lower-case dotted text, and the offset after it."""
    labels = []
    end = None
    for _ in range(128):
        length = packet[offset]
        if length & 0xC0 == 0xC0:
            if end is None:
                end = offset + 2
            offset = ((length & 0x3F) << 8) | packet[offset + 1]
            continue
        if length == 0:
            return ".".join(labels).lower(), offset + 1 if end is None else end
        labels.append(packet[offset + 1 : offset + 1 + length].decode("utf-8", "replace"))
        offset += 1 + length
    raise ValueError("pointer loop")


def records(packet):
    """The (name, type) of every record of a response; nothing for a query."""
    _, flags, questions, answers, authorities, additionals = struct.unpack("!6H", packet[:12])
    if flags & 0x8000 == 0:
        return []
    offset = 12
    for _ in range(questions):
        _, offset = read_name(packet, offset)
        offset += 4
    out = []
    for _ in range(answers + authorities + additionals):
        name, offset = read_name(packet, offset)
        rtype, _, _, length = struct.unpack("!HHIH", packet[offset : offset + 10])
        offset += 10 + length
        out.append((name, rtype))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True, help="this namespace's IPv4 address")
    parser.add_argument("--sender", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--type", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", PORT))
    membership = socket.inet_aton(GROUP) + socket.inet_aton(args.listen)
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    with open(args.ready, "w", encoding="ascii") as ready:
        ready.write("ready\n")

    wanted = (args.name.rstrip(".").lower(), args.type)
    seen = 0
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        listener.settimeout(max(0.01, end - time.monotonic()))
        try:
            packet, (source, _) = listener.recvfrom(9000)
        except socket.timeout:
            break
        try:
            found = source == args.sender and wanted in records(packet)
        except (ValueError, IndexError, struct.error):
            continue
        if found:
            seen += 1
            print(f"seen {seen} time(s)", flush=True)
            if seen == args.count:
                return 0
    print(f"seen {seen} of {args.count} time(s) when the time was up", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
