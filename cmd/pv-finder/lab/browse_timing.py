"""Timings of a browse for the benchmark (scripts/bench-pv-finder.sh).

  browse_timing.py stamp FILE      copies standard input to FILE, each line preceded by the
                                   time it was read (seconds since the epoch)
  browse_timing.py finder FILE N   from such a file of pv-finder's log: the seconds from the
                                   browse's start (the deep scan's last line) to the N-th
                                   distinct bridge device
  browse_timing.py zeroconf N      python-zeroconf's own ServiceBrowser, as its examples use it:
                                   the seconds from its start to the N-th instance of _http._tcp
                                   whose IPv4 address it has resolved (at most 30 s)
"""

import re
import sys
import threading
import time


def stamp(path):
    with open(path, "w", encoding="utf-8") as out:
        for line in sys.stdin:
            out.write(f"{time.time():.6f} {line}")
            out.flush()


def finder(path, count):
    start = None
    devices = set()
    with open(path, encoding="utf-8") as log:
        for line in log:
            when, _, text = line.rstrip("\n").partition(" ")
            text = text[20:]  # the log's own time stamp
            if text.startswith("Skipping IPV6 network fe80::") or text.startswith("Scanning network"):
                start = float(when)
            found = re.match(r"Found Porttavo device (\S+) ", text)
            if found and start is not None:
                devices.add(found.group(1))
                if len(devices) == count:
                    print(f"{float(when) - start:.3f}")
                    return
    print(f"found only {len(devices)}", file=sys.stderr)
    sys.exit(1)


def zeroconf(count):
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

    start = time.monotonic()
    resolved = set()
    done = threading.Event()
    lock = threading.Lock()

    def changed(zeroconf, service_type, name, state_change):
        if state_change is not ServiceStateChange.Added:
            return
        info = zeroconf.get_service_info(service_type, name, timeout=3000)
        if info and info.parsed_addresses(IPVersion.V4Only):
            with lock:
                resolved.add(name)
                if len(resolved) == count:
                    done.set()

    zc = Zeroconf(ip_version=IPVersion.All)
    ServiceBrowser(zc, "_http._tcp.local.", handlers=[changed])
    finished = done.wait(30)
    elapsed = time.monotonic() - start
    zc.close()
    if not finished:
        print(f"found only {len(resolved)}", file=sys.stderr)
        sys.exit(1)
    print(f"{elapsed:.3f}")


if __name__ == "__main__":
    if sys.argv[1] == "stamp":
        stamp(sys.argv[2])
    elif sys.argv[1] == "finder":
        finder(sys.argv[2], int(sys.argv[3]))
    else:
        zeroconf(int(sys.argv[2]))
