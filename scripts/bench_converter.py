#!/usr/bin/env python3
"""The converter's batch, scale and odd-file benchmarks; scripts/bench-converter.sh, which builds
the programs and prepares the settings store, describes them and their targets.

Usage: bench_converter.py ROOT CLI BASELINE WORK FILES BATCH RUNS PARTS
ROOT is the checkout, CLI migratus-cli, BASELINE durable_write_baseline, WORK an empty folder for
the files, FILES the input files per kind, BATCH the files per invocation, RUNS the runs of each
batch pass, PARTS the parts to run ("batch scale odd", or some of them). Prints the figures and
exits non-zero when a target is missed.
"""
import os, random, statistics, subprocess, sys, time

root, cli, baseline, work, files, batch, repeat, parts = sys.argv[1:9]
files, batch, repeat = int(files), int(batch), int(repeat)
parts = parts.split()
examples = os.path.join(root, "examples")
rng = random.Random(7)

def example(ext):
    name = [n for n in os.listdir(examples) if n.endswith("." + ext)][0]
    with open(os.path.join(examples, name), "rb") as f:
        return f.read()

def run(argv, env=None):
    """Runs a program; returns wall seconds, user and system CPU seconds, peak RSS in KiB."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {err}")
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss

def variant(ext, i):
    data = bytearray(example(ext))
    name = b"Unit %04d" % i
    if ext == "fgs":
        data[59:69] = name.ljust(10, b"\0")
        data[13] = rng.randrange(256)  # EC day set point
    elif ext == "vts":
        data[31:41] = name.ljust(10, b"\0")
        data[46] = rng.randrange(256)  # day temperature
    elif ext in ("fgd", "vta"):
        size = 16 if ext == "fgd" else 20
        records = [data[k:k + size] for k in range(0, len(data) - size + 1, size)]
        count = rng.randrange(3, 9)
        out = bytearray()
        for r in range(count):
            record = bytearray(records[r % len(records)])
            record[0:4] = (1 + 7 * r).to_bytes(4, "little")
            record[5] = rng.randrange(256)
            out += record
        data = out
    # Any other kind: its example as it is.
    return bytes(data)

# The bundled examples hold one file of each input kind.
kinds = sorted(n.rsplit(".", 1)[1] for n in os.listdir(examples))

# Warm-up: the program, its libraries and the settings store once through.
os.makedirs(os.path.join(work, "warm"))
for kind in kinds:
    path = os.path.join(work, "warm", "w." + kind)
    with open(path, "wb") as f:
        f.write(example(kind))
    run([cli, path])
    run([baseline, os.path.join(work, "warm"), os.path.join(work, "warm"), "w." + kind + ".ini"])

checks = []
if "batch" in parts:
    for kind in kinds:
        for folder in ("conv", "base"):
            os.makedirs(os.path.join(work, folder, kind))
        for i in range(files):
            with open(os.path.join(work, "conv", kind, f"unit {i:04d}.{kind}"), "wb") as f:
                f.write(variant(kind, i))

    def batch_pass():
        """Converts every batch, and right after each the baseline writes the same bytes."""
        conv = {"wall": 0.0, "user": 0.0, "sys": 0.0}
        base = {"wall": 0.0, "user": 0.0, "sys": 0.0}
        per_kind = {}
        for kind in kinds:
            kc = kb = 0.0
            names = [f"unit {i:04d}.{kind}" for i in range(files)]
            for b in range(0, files, batch):
                chunk = names[b:b + batch]
                w, u, s, _ = run([cli] + [os.path.join(work, "conv", kind, n) for n in chunk])
                conv["wall"] += w; conv["user"] += u; conv["sys"] += s; kc += w
                w, u, s, _ = run([baseline, os.path.join(work, "conv", kind),
                                  os.path.join(work, "base", kind)] + [n + ".ini" for n in chunk])
                base["wall"] += w; base["user"] += u; base["sys"] += s; kb += w
            per_kind[kind] = (kc, kb)
        return conv, base, per_kind

    def report(label, runs):
        """Prints the run with the median time ratio, and the median user CPU of all runs."""
        n = files * len(kinds)
        runs = sorted(runs, key=lambda r: r[0]["wall"] / r[1]["wall"])
        conv, base, per_kind = runs[len(runs) // 2]
        print(f"{label}: {n} files in batches of {batch}; the median of {len(runs)} runs "
              f"(ratios of all runs: "
              + ", ".join(f"{r[0]['wall'] / r[1]['wall']:.2f}" for r in runs) + ")")
        for kind in kinds:
            kc, kb = per_kind[kind]
            print(f"  .{kind}: converter {kc:7.3f} s  baseline {kb:7.3f} s  ratio {kc / kb:5.2f}")
        ratio = conv["wall"] / base["wall"]
        print(f"  all : converter {conv['wall']:7.3f} s  baseline {base['wall']:7.3f} s  "
              f"ratio {ratio:5.2f}")
        user = statistics.median(r[0]["user"] for r in runs) / n * 1e6
        # The baseline runs next to no code of its own, so its user CPU shows how much of the
        # durable write the system accounts as user time.
        print(f"  converter CPU per file (medians): user {user:6.1f} us, system "
              f"{statistics.median(r[0]['sys'] for r in runs) / n * 1e6:6.1f} us   (baseline user "
              f"{statistics.median(r[1]['user'] for r in runs) / n * 1e6:.1f} us, system "
              f"{statistics.median(r[1]['sys'] for r in runs) / n * 1e6:.1f} us)")
        return ratio, user

    print("== batch")
    fresh_runs, inplace_runs = [], []
    for _ in range(repeat):
        for kind in kinds:
            for folder in ("conv", "base"):
                for name in os.listdir(os.path.join(work, folder, kind)):
                    if name.endswith(".ini"):
                        os.unlink(os.path.join(work, folder, kind, name))
        fresh_runs.append(batch_pass())
        inplace_runs.append(batch_pass())
    fresh, fresh_cpu = report("fresh", fresh_runs)
    inplace, inplace_cpu = report("in place", inplace_runs)
    # The baseline wrote exactly the converter's bytes.
    for kind in kinds:
        for i in range(0, files, 97):
            name = f"unit {i:04d}.{kind}.ini"
            with open(os.path.join(work, "conv", kind, name), "rb") as a, \
                 open(os.path.join(work, "base", kind, name), "rb") as b:
                assert a.read() == b.read(), name
    export_bytes = sum(os.path.getsize(os.path.join(work, "conv", k, f"unit {i:04d}.{k}.ini"))
                       for k in kinds for i in range(files))
    print(f"  export bytes: {export_bytes} ({export_bytes / (files * len(kinds)):.0f} per file)")
    checks += [
        ("fresh <= 1.5 x baseline", fresh, 1.5),
        ("in place <= 2 x baseline", inplace, 2.0),
        ("user CPU <= 100 us per file (fresh)", fresh_cpu, 100),
        ("user CPU <= 100 us per file (in place)", inplace_cpu, 100),
    ]

if "scale" in parts:
    print("== scale (.vta; median of 3 runs)")
    record = bytearray(example("vta")[:20])
    os.makedirs(os.path.join(work, "scale"))
    rows = []
    for label, size in (("0.25 MB", 1 << 18), ("0.5 MB", 1 << 19), ("1 MB", 1 << 20)):
        count = size // 20
        data = bytearray()
        for r in range(count):
            record[0:4] = (1 + r).to_bytes(4, "little")
            record[9:11] = (1800 + r % 700).to_bytes(2, "little")
            data += record
        path = os.path.join(work, "scale", f"grow {label.split()[0]}.vta")
        with open(path, "wb") as f:
            f.write(data)
        fresh_runs, inplace_runs = [], []
        for _ in range(3):
            if os.path.exists(path + ".ini"):
                os.unlink(path + ".ini")
            fresh_runs.append(run([cli, path]))
            inplace_runs.append(run([cli, path]))
        ini = os.path.getsize(path + ".ini")
        med = lambda runs, k: statistics.median(r[k] for r in runs)
        rows.append((label, count, ini, med(fresh_runs, 0), med(inplace_runs, 0),
                     max(r[3] for r in fresh_runs), max(r[3] for r in inplace_runs),
                     med(fresh_runs, 1), med(inplace_runs, 1)))
    print(f"  {'input':8} {'entries':>7} {'export':>11} {'fresh':>8} {'in place':>8} "
          f"{'RSS fresh':>10} {'RSS in pl.':>10} {'RSS/export':>10}")
    for label, count, ini, tf, ti, rf, ri, uf, ui in rows:
        worst = max(rf, ri) * 1024 / ini
        print(f"  {label:8} {count:7d} {ini:11d} {tf:7.3f}s {ti:7.3f}s {rf / 1024:8.1f}MB "
              f"{ri / 1024:8.1f}MB {worst:9.2f}x")
    for (la, _, _, tfa, tia, *_), (lb, _, _, tfb, tib, *_) in zip(rows, rows[1:]):
        print(f"  time ratio {lb} / {la}: fresh {tfb / tfa:.2f}, in place {tib / tia:.2f} "
              f"(2.00 is linear)")
    rss = max(max(r[5], r[6]) * 1024 / r[2] for r in rows)
    checks.append(("peak RSS <= 4 x export size", rss, 4.0))

if "odd" in parts:
    print("== odd files (50 MB each; one run)")
    odd_size = 50 << 20
    hive_header = "Windows Registry Editor Version 5.00\r\n"

    # The files are written in pieces: this process stays small, since a child's peak RSS as
    # wait4 reports it starts from the size of the process that started it.
    def blank_lines(f):
        for _ in range(odd_size >> 20):
            f.write("\n" * (1 << 20))

    def unique_keys(f):
        f.write("[ClimateSchedule_0]\n")
        size, i = 20, 0
        while size < odd_size:
            piece = "".join(f"k{k}=1\n" for k in range(i, i + 10000))
            f.write(piece)
            size += len(piece)
            i += 10000

    def hive(working_dir):
        def write(f):
            f.write(hive_header)
            blank_lines(f)
            if working_dir:
                f.write(suite_key(os.path.dirname(f.name)))
        return write

    def suite_key(folder):
        return ("[HKEY_CURRENT_USER\\Software\\Zelvar Systems\\Verdano]\r\n"
                f'"WorkingDir"="{folder}/"\r\n')

    # label, input kind, {file name: writer}; without a user hive given, one that names the
    # folder as WorkingDir; the machine hive is missing.
    cases = [
        ("export of blank lines", "vta", {"odd.vta.ini": blank_lines}),
        ("export of unique keys", "vta", {"odd.vta.ini": unique_keys}),
        ("options file of blank lines", "fgs", {"_VD.ini": blank_lines}),
        ("user hive of blank lines", "vta", {"user.reg": hive(True)}),
        ("the same, WorkingDir written back", "vta", {"user.reg": hive(False)}),
    ]
    print(f"  {'case':34} {'old':>8} {'new':>8} {'time':>7} {'peak RSS':>9} {'bound':>9} "
          f"{'ratio':>6}")
    worst = 0.0
    for number, (label, kind, writers) in enumerate(cases):
        folder = os.path.join(work, "odd", str(number))
        os.makedirs(folder)
        source = os.path.join(folder, "odd." + kind)
        with open(source, "wb") as f:
            f.write(example(kind))
        writers = dict(writers)
        writers.setdefault("user.reg", lambda f: f.write(hive_header + "\r\n" + suite_key(folder)))
        for name, write in writers.items():
            with open(os.path.join(folder, name), "w") as f:
                write(f)
        env = dict(os.environ, MIGRATUS_USER_REGISTRY=os.path.join(folder, "user.reg"),
                   MIGRATUS_MACHINE_REGISTRY=os.path.join(folder, "machine.reg"))

        def state():
            """Size and identity of each file the run may read or write."""
            out = {}
            for name in ("user.reg", "_VD.ini", "odd." + kind + ".ini"):
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    st = os.stat(path)
                    out[name] = (st.st_size, st.st_ino, st.st_mtime_ns)
            return out

        before = state()
        # /usr/bin/time reports the converter's own peak, apart from this process.
        peak_file = os.path.join(work, "odd", "peak")
        wall, _, _, _ = run(["/usr/bin/time", "-f", "%M", "-o", peak_file, cli, source], env)
        with open(peak_file) as f:
            peak = int(f.read().split()[-1])  # KiB
        after = state()
        old = sum(v[0] for v in before.values())
        new = sum(v[0] for k, v in after.items() if before.get(k) != v)
        bound = 4 * (old + new) + (10 << 20)
        ratio = peak * 1024 / bound
        worst = max(worst, ratio)
        print(f"  {label:34} {old / 2**20:6.1f}MB {new / 2**20:6.1f}MB {wall:6.2f}s "
              f"{peak / 1024:7.1f}MB {bound / 2**20:7.1f}MB {ratio:6.2f}")
        subprocess.run(["rm", "-rf", folder], check=True)
    checks.append(("peak RSS <= 4 x (old + new) + 10 MB (odd files)", worst, 1.0))

print("== targets")
failed = 0
for name, value, limit in checks:
    ok = value <= limit
    failed += not ok
    print(f"  {'met ' if ok else 'MISSED'} {name}: {value:.2f}")
sys.exit(1 if failed else 0)
