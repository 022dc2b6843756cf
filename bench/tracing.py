#!/usr/bin/env python3
"""What `trace` and `profile` cost on a loop of 20,000 calls of a one-line
function, beside python3's sys.settrace and cProfile on the same loop.

Each side times itself inside one process (the start-up is not counted): the
plain loop, the loop under the tool with its report written to /dev/null, and
for Vyx the loop under do/trace with a handler that does nothing (the cost of
delivering the events alone). The processes run interleaved 5 times; each
figure is the median, and the ratios are to the plain run of the same
language. The targets: trace within 100x the plain (decoded) run, profile
within 10x. ROUNDS in the environment changes the number of rounds.

With --instructions, each Vyx measure is counted instead (valgrind's
callgrind, whole process) at two loop lengths, and the difference divided by
the difference of the lengths is the cost of one iteration: a figure a loaded
machine does not move.

usage: bench/tracing.py [--instructions] [VYX]
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if a != "--instructions"]
VYX = ARGS[0] if ARGS else os.path.join(HERE, "..", "build-rel", "vyx")
CALLS = 20000
ROUNDS = int(os.environ.get("ROUNDS", "5"))

# Each measure runs 3 times inside the process and keeps the shortest; the
# timings go to standard error, the tools' reports to /dev/null.
VYX_SCRIPT = f"""Vyx []
f: func [x] [x + 1]
idle: func [event code offset value ref frame] []
best: func [code /local t0 b] [
    b: 1000.0
    loop 3 [t0: now/precise do code b: min b to float! difference now/precise t0]
    b
]
report: func [name code] [write/append %/dev/stderr rejoin [name " " best code newline]]
report "plain" [loop {CALLS} [f 1]]
report "events" [do/trace [loop {CALLS} [f 1]] :idle]
report "trace" [trace [loop {CALLS} [f 1]]]
report "profile" [profile [loop {CALLS} [f 1]]]
"""

PY_SCRIPT = f"""
import cProfile, io, pstats, sys, time
def f(x): return x + 1
def run():
    for _ in range({CALLS}):
        f(1)
def tracer(frame, event, arg):
    if event == 'line':
        print(frame.f_code.co_name, frame.f_lineno)
    return tracer
def traced():
    sys.settrace(tracer)
    run()
    sys.settrace(None)
def profiled():
    p = cProfile.Profile()
    p.runcall(run)
    pstats.Stats(p, stream=sys.stdout).sort_stats('calls').print_stats()
def best(fn):
    b = 1000.0
    for _ in range(3):
        t0 = time.perf_counter()
        fn()
        b = min(b, time.perf_counter() - t0)
    return b
for name, fn in (("plain", run), ("settrace", traced), ("cProfile", profiled)):
    sys.stderr.write(f"{{name}} {{best(fn)}}\\n")
"""


def figures(cmd):
    # python3 writes its trace lines buffered, as it does by default (an
    # unbuffered environment would make each line a system call)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    out = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True,
                         env=env).stderr
    return {k: float(v) for k, v in (line.split() for line in out.splitlines() if line.strip())}


# One measure a process, for callgrind: the loop of N calls under it.
COUNTED = {
    "plain": "loop {n} [f 1]",
    "events": "do/trace [loop {n} [f 1]] :idle",
    "trace": "trace [loop {n} [f 1]]",
    "profile": "profile [loop {n} [f 1]]",
}


def instructions(path):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", VYX, path],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True).stderr
    for line in out.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    sys.exit("callgrind gave no count")


def counted():
    short, long = 1000, 3000
    per = {}
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "counted.vyx")
        for name, code in COUNTED.items():
            counts = []
            for n in (short, long):
                with open(path, "w") as f:
                    f.write("Vyx []\nf: func [x] [x + 1]\nidle: func [event code offset value ref frame] []\n"
                            + code.format(n=n) + "\n")
                counts.append(instructions(path))
            per[name] = (counts[1] - counts[0]) / (long - short)
    for name, k in per.items():
        print(f"vyx      {name:9} {k:12,.0f} instructions an iteration  x{k / per['plain']:8.1f}")


def main():
    if "--instructions" in sys.argv[1:]:
        counted()
        return
    with tempfile.TemporaryDirectory() as tmp:
        vyx_file = os.path.join(tmp, "tracing.vyx")
        py_file = os.path.join(tmp, "tracing.py")
        with open(vyx_file, "w") as f:
            f.write(VYX_SCRIPT)
        with open(py_file, "w") as f:
            f.write(PY_SCRIPT)
        runs = {"vyx": [], "python3": []}
        for _ in range(ROUNDS):
            runs["vyx"].append(figures([VYX, vyx_file]))
            runs["python3"].append(figures(["python3", py_file]))
    for who, measures in runs.items():
        med = {k: statistics.median(m[k] for m in measures) for k in measures[0]}
        for k, t in med.items():
            print(f"{who:8} {k:9} {t * 1000:9.2f} ms  x{t / med['plain']:8.1f}")


main()
