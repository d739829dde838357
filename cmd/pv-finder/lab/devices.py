"""The device side of the lab: a TCP listener on port 3333 (what the deep scan finds) and a
multicast DNS responder announcing two bridge devices and a printer (with --ipv6-only-device a
third device that has IPv6 addresses only), or the one service that --service names, or with
--many N the devices "Device 1 (Portavo)" to "Device N (Portavo)" on the ports 9001 on. The
listener takes the device's own addresses (and those --listen adds): other hosts of the lab may
share its namespace. Runs until killed."""

import argparse
import asyncio
import socket
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf
from zeroconf.asyncio import AsyncZeroconf

SERVICES = [
    # instance name, host name, port
    ("Greenhouse (Portavo)", "greenhouse.local.", 8081),
    ("Lab 2 (Portavo)", "lab2.local.", 8082),
    ("Printer", "printer.local.", 631),
]


def listen(address, port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(128)

    def serve():
        while True:
            connection, _ = server.accept()
            connection.close()

    threading.Thread(target=serve, daemon=True).start()


def info(name, host, port, addresses):
    return ServiceInfo(
        "_http._tcp.local.",
        f"{name}._http._tcp.local.",
        port=port,
        server=host,
        addresses=addresses,
        properties={"path": "/"},
    )


async def announce_many(count, addresses):
    """Registers COUNT devices at once (one after another, the probes alone would take minutes)
    and waits until each has been announced."""
    zeroconf = AsyncZeroconf(ip_version=IPVersion.All)
    infos = [info(f"Device {i} (Portavo)", f"dev{i}.local.", 9000 + i, addresses)
             for i in range(1, count + 1)]
    announcements = await asyncio.gather(*(zeroconf.async_register_service(i) for i in infos))
    await asyncio.gather(*announcements)
    return zeroconf


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["announce", "silent"], default="announce")
    parser.add_argument("--ipv4", required=True)
    parser.add_argument("--first-ipv4", help="a further address, announced before --ipv4")
    parser.add_argument("--ipv6", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--many", type=int, default=0)
    parser.add_argument("--ipv6-only-device", action="store_true")
    parser.add_argument("--service", nargs=3, metavar=("INSTANCE", "HOST", "PORT"),
                        help="announce this service alone")
    parser.add_argument("--listen", action="append", default=[],
                        help="a further address of the device that port 3333 answers on")
    args = parser.parse_args()
    services = SERVICES
    if args.service:
        services = [(args.service[0], args.service[1], int(args.service[2]))]

    for address in dict.fromkeys([args.ipv4, *args.listen]):
        listen(address, 3333)
    if args.many:
        loop = asyncio.new_event_loop()
        addresses = [socket.inet_pton(socket.AF_INET, args.ipv4),
                     socket.inet_pton(socket.AF_INET6, args.ipv6)]
        zeroconf = loop.run_until_complete(announce_many(args.many, addresses))
        threading.Thread(target=loop.run_forever, daemon=True).start()
    elif args.mode == "announce":
        zeroconf = Zeroconf(ip_version=IPVersion.All)
        addresses = [
            *([socket.inet_pton(socket.AF_INET, args.first_ipv4)] if args.first_ipv4 else []),
            socket.inet_pton(socket.AF_INET, args.ipv4),
            socket.inet_pton(socket.AF_INET6, args.ipv6),
        ]
        for name, host, port in services:
            zeroconf.register_service(info(name, host, port, addresses))
        if args.ipv6_only_device:
            six = [socket.inet_pton(socket.AF_INET6, args.ipv6)]
            zeroconf.register_service(info("Six (Portavo)", "six.local.", 8086, six))
    with open(args.ready, "w", encoding="ascii") as ready:
        ready.write("ready\n")
    threading.Event().wait()


if __name__ == "__main__":
    main()
