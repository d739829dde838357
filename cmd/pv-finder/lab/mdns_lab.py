"""What the lab's own multicast DNS senders (answers.py, flood.py) share: the names of the wire
format, a listener on the group, and the wait for the browser's first question."""

import socket
import struct
import time

GROUP = "224.0.0.251"
PORT = 5353


def name(*labels):
    return b"".join(bytes([len(label)]) + label for label in labels) + b"\0"


def asks_for_service(packet):
    """Whether the packet is a query naming the service (its PTR question)."""
    wanted = name(b"_http", b"_tcp", b"local").lower()
    if len(packet) < 12:
        return False
    flags, questions = struct.unpack("!2xH H", packet[:6])
    return flags & 0x8000 == 0 and questions > 0 and wanted in packet.lower()


def listen(ipv4):
    """A socket on port 5353 that has joined the group on the interface of IPV4."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind(("", PORT))
    membership = socket.inet_aton(GROUP) + socket.inet_aton(ipv4)
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    return listener


def await_question(listener, client, end):
    """Waits until CLIENT asks for the service, or until the monotonic time END."""
    listener.settimeout(1)
    while time.monotonic() < end:
        try:
            packet, (source, _) = listener.recvfrom(9000)
        except socket.timeout:
            continue
        if source == client and asks_for_service(packet):
            return
