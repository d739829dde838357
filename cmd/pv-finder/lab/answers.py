"""Answers a browser may not believe, and one it must. Waits for the browser's first question
for _http._tcp.local, then every 0.3 seconds sends a response announcing one bridge device for
each of these senders:

- "Near (Portavo)": from the device's address and port 5353, unicast to the client (believed);
- "Far (Portavo)": from --far (an address of no network of the client's, as a host behind a
  router has), port 5353, unicast to the client; its address record is --far;
- "Stranger (Portavo)": from --stranger (outside every local network), port 5353, to the
  multicast group; it announces 127.0.0.1;
- "Port (Portavo)": from the device's address, port 5354, to the multicast group.

Stops by itself after --seconds."""

import argparse
import socket
import struct
import time

from mdns_lab import GROUP, PORT, await_question, listen, name

INTERVAL = 0.3


def record(owner, rtype, data, ttl=120, flush=True):
    rclass = 0x8001 if flush else 0x0001
    return owner + struct.pack("!HHIH", rtype, rclass, ttl, len(data)) + data


def response(instance, host, port, ipv4):
    """PTR, SRV, TXT and A records of the instance INSTANCE on HOST."""
    service = name(b"_http", b"_tcp", b"local")
    full = name(instance.encode(), b"_http", b"_tcp", b"local")
    target = name(host.encode(), b"local")
    records = [
        record(service, 12, full, ttl=4500, flush=False),
        record(full, 33, struct.pack("!HHH", 0, 0, port) + target),
        record(full, 16, b"\x06path=/"),
        record(target, 1, socket.inet_aton(ipv4)),
    ]
    header = struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0)
    return header + b"".join(records)


def sender(address, port, interface=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind((address, port))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface or address))
    return sock


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True, help="the browser's IPv4 address")
    parser.add_argument("--ipv4", required=True, help="this device's IPv4 address")
    parser.add_argument("--far", required=True)
    parser.add_argument("--stranger", required=True)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    listener = listen(args.ipv4)
    near = sender(args.ipv4, PORT)
    far = sender(args.far, PORT, args.ipv4)
    stranger = sender(args.stranger, PORT, args.ipv4)
    wrong_port = sender(args.ipv4, PORT + 1)
    with open(args.ready, "w", encoding="ascii") as ready:
        ready.write("ready\n")

    end = time.monotonic() + args.seconds
    await_question(listener, args.client, end)
    print("the browser asked; answering", flush=True)
    rounds = 0
    while time.monotonic() < end:
        near.sendto(response("Near (Portavo)", "near", 8085, args.ipv4), (args.client, PORT))
        far.sendto(response("Far (Portavo)", "far", 8086, args.far), (args.client, PORT))
        stranger.sendto(response("Stranger (Portavo)", "stranger", 631, "127.0.0.1"), (GROUP, PORT))
        wrong_port.sendto(response("Port (Portavo)", "port", 8087, args.ipv4), (GROUP, PORT))
        rounds += 1
        time.sleep(INTERVAL)
    print(f"done after {rounds} rounds", flush=True)


if __name__ == "__main__":
    main()
