#!/usr/bin/env python3
"""Start-up of the vyx executable against python3 -c pass and lua5.4 -e '',
timed interleaved (one run of each command in turn, many rounds): wall time
(median and minimum) and peak resident memory, for vyx on empty piped input
and on an empty script, and on an empty script with boot data that holds a
generated library of 2,500, 5,000 and 10,000 more lines (functions, objects
and routines) made by the build's own generator from the manifest plus that
module, so it is decoded and defined as the library is. Then the split that
VYX_STARTUP_SPLIT prints (init, taking in the library's image, the
at-start blocks, hand-over), the size of the boot data and its decode speed. The goals:
under 15 ms, and with 10,000 more library lines at or below python3 -c pass,
the cost linear in the library's size.

usage: startup.py VYX [BOOT_BLOB] [RUNS]
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

vyx = os.path.abspath(sys.argv[1])
build = os.path.dirname(vyx)
blob = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else os.path.join(build, "generated", "boot.vyxbin")
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
generator = os.path.join(build, "gen_boot_data")
# Debian's own CPython where there is one (a python3 of another build may start slower or faster).
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"


def peak_rss(cmd, env=None):
    """Peak resident memory in MiB, taken by a small measuring program (the
    rusage of a child forked from this process would count this process)."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    return int(r.stderr.decode().split()[-1]) / 1024


def fixture(lines):
    """A library module of about `lines` lines: functions, objects with
    methods, routines and constants, in turn."""
    out = ['Vyx [title: "Generated library"]']
    n = 0
    while len(out) + 13 <= lines:
        out += [f'fx-{n}: func ["Adds or subtracts" a [integer!] b [integer!] /local t] [',
                f'    t: either a > b [a - b] [b - a]',
                f'    t + {n}',
                ']',
                f'ox-{n}: make object! [',
                f'    name: "object {n}"',
                f'    count: {n}',
                f'    items: [{n} "{n}" #"x" {n}.5]',
                '    bump: func [by [integer!]] [count: count + by]',
                '    describe: does [rejoin [name ": " count]]',
                ']',
                f'rx-{n}: _routine "shift-left" ["shift data bits" data [integer!] bits [integer!]] "shift data bits"',
                f'cx-{n}: [{n} {n + 1} {n + 2}]']
        n += 1
    return "\n".join(out) + "\n"


def boot_data_with(tmp, lines):
    module = os.path.join(tmp, f"fixture-{lines}.vyx")
    with open(module, "w") as f:
        f.write(fixture(lines))
    manifest = os.path.join(tmp, f"manifest-{lines}.txt")
    with open(os.path.join(root, "library", "manifest.txt")) as f:
        text = f.read()
    with open(manifest, "w") as f:
        f.write(text + module + "\n")
    out = os.path.join(tmp, f"boot-{lines}.vyxbin")
    subprocess.run([generator, root, manifest, out], check=True)
    return out


def measure_interleaved(rows):
    """Median and minimum wall ms of each row, the rows run in turn."""
    times = {label: [] for label, _, _ in rows}
    for _ in range(runs):
        for label, cmd, env in rows:
            start = time.perf_counter()
            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
            times[label].append((time.perf_counter() - start) * 1000)
            if r.returncode != 0:
                sys.exit(f"{label}: {cmd} failed")
    return {label: (statistics.median(t), min(t)) for label, t in times.items()}


with tempfile.TemporaryDirectory() as tmp:
    empty = os.path.join(tmp, "empty.vyx")
    with open(empty, "w") as f:
        f.write("Vyx []\n")
    rows = [("vyx, empty piped input", [vyx], None), ("vyx, empty script", [vyx, empty], None),
            ("vyx, boot data from a file", [vyx, empty], dict(os.environ, VYX_BOOT_DATA=blob))]
    sizes = {}
    for lines in (2500, 5000, 10000):
        data = boot_data_with(tmp, lines)
        sizes[lines] = os.path.getsize(data)
        rows.append((f"vyx, +{lines} library lines", [vyx, empty], dict(os.environ, VYX_BOOT_DATA=data)))
    rows += [("python3 -c pass", [python, "-c", "pass"], None), ("lua5.4 -e ''", ["lua5.4", "-e", ""], None)]
    results = measure_interleaved(rows)
    print(f"{'program':32} {'median ms':>10} {'min ms':>8} {'peak RSS MiB':>13}")
    for label, cmd, env in rows:
        med, low = results[label]
        print(f"{label:32} {med:10.2f} {low:8.2f} {peak_rss(cmd, env):13.1f}")
    base = results["vyx, boot data from a file"][0]
    per = [(results[f"vyx, +{n} library lines"][0] - base) / n * 1000 for n in sizes]
    print("cost of library lines (µs a line, over the plain boot data from a file): " +
          ", ".join(f"{n}: {p:.2f}" for n, p in zip(sizes, per)) +
          "; boot data " + ", ".join(f"{n}: {s // 1024} KB" for n, s in sizes.items()))

    # The split, averaged over the runs, without and with the largest library.
    for label, env in [("empty script", dict(os.environ)),
                       ("+10000 lines", dict(os.environ, VYX_BOOT_DATA=os.path.join(tmp, "boot-10000.vyxbin")))]:
        env["VYX_STARTUP_SPLIT"] = "1"
        parts = {}
        for _ in range(runs):
            r = subprocess.run([vyx, empty], stdin=subprocess.DEVNULL, capture_output=True, env=env)
            for name, ms in re.findall(r"([a-z-]+) ([0-9.]+) ms", r.stderr.decode()):
                parts.setdefault(name, []).append(float(ms))
        print(f"split, {label} (median ms): " + ", ".join(f"{k} {statistics.median(v):.3f}" for k, v in parts.items()))
        if label == "empty script":
            size = os.path.getsize(blob)
            # The image is taken in where there is one; the evaluation road decodes the modules.
            step = "image" if "image" in parts else "decode"
            taken = statistics.median(parts[step])
            print(f"boot data: {size} bytes, taken in ({step}) at {size / 1e6 / (taken / 1000):.1f} MB/s")
