"""The device side of the lab: a TCP listener on port 3333 (what the deep scan finds) and a
multicast DNS responder announcing two bridge devices and a printer, or the one service that
--service names. Runs until killed."""

import argparse
import socket
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf

SERVICES = [
    # instance name, host name, port
    ("Greenhouse (Portavo)", "greenhouse.local.", 8081),
    ("Lab 2 (Portavo)", "lab2.local.", 8082),
    ("Printer", "printer.local.", 631),
]


def listen(address, port):
    """Listens at the device's own address: other hosts of the lab may share its namespace."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(128)

    def serve():
        while True:
            connection, _ = server.accept()
            connection.close()

    threading.Thread(target=serve, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["announce", "silent"], default="announce")
    parser.add_argument("--ipv4", required=True)
    parser.add_argument("--first-ipv4", help="a further address, announced before --ipv4")
    parser.add_argument("--ipv6", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--service", nargs=3, metavar=("INSTANCE", "HOST", "PORT"),
                        help="announce this service alone")
    args = parser.parse_args()
    services = SERVICES
    if args.service:
        services = [(args.service[0], args.service[1], int(args.service[2]))]

    listen(args.ipv4, 3333)
    if args.mode == "announce":
        zeroconf = Zeroconf(ip_version=IPVersion.All)
        addresses = [
            *([socket.inet_pton(socket.AF_INET, args.first_ipv4)] if args.first_ipv4 else []),
            socket.inet_pton(socket.AF_INET, args.ipv4),
            socket.inet_pton(socket.AF_INET6, args.ipv6),
        ]
        for name, host, port in services:
            info = ServiceInfo(
                "_http._tcp.local.",
                f"{name}._http._tcp.local.",
                port=port,
                server=host,
                addresses=addresses,
                properties={"path": "/"},
            )
            zeroconf.register_service(info)
    with open(args.ready, "w", encoding="ascii") as ready:
        ready.write("ready\n")
    threading.Event().wait()


if __name__ == "__main__":
    main()
