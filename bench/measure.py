#!/usr/bin/env python3
"""The library's block helpers against python3, timed inside each process so
that start-up is left out: rejoin of 10^5 short strings against ''.join,
sum of 10^6 integers against sum(), and what dt [] costs a call. Median of
a few rounds; ratio vyx/python.

usage: measure.py VYX [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile

vyx = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5

VYX_SCRIPT = """Vyx []
strings: collect [repeat i 100000 [keep form i // 1000]]
numbers: collect [repeat i 1000000 [keep i // 1000]]
loop %(rounds)d [
    t: dt [s: rejoin strings]
    print ["rejoin" to float! t length? s]
    t: dt [n: sum numbers]
    print ["sum" to float! t n]
    t: dt [loop 100000 [dt []]]
    print ["dt" (to float! t) / 100000 0]
]
"""

PY_SCRIPT = """import time
strings = [str(i %% 1000) for i in range(1, 100001)]
numbers = [i %% 1000 for i in range(1, 1000001)]
for _ in range(%(rounds)d):
    t = time.perf_counter(); s = ''.join(strings); print("rejoin", time.perf_counter() - t, len(s))
    t = time.perf_counter(); n = sum(numbers); print("sum", time.perf_counter() - t, n)
    t = time.perf_counter()
    for _ in range(100000):
        a = time.perf_counter(); b = time.perf_counter() - a
    print("dt", (time.perf_counter() - t) / 100000, 0)
"""


def run(cmd):
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True, text=True).stdout.split("\n")
    figures = {}
    for line in out:
        if line:
            name, seconds, check = line.split()
            figures.setdefault(name, []).append((float(seconds), check))
    return figures


with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
    f.write(VYX_SCRIPT % {"rounds": rounds})
    path = f.name
try:
    v = run([vyx, path])
finally:
    os.unlink(path)
p = run(["python3", "-c", PY_SCRIPT % {"rounds": rounds}])
print(f"{'what':28} {'vyx':>10} {'python3':>10} {'ratio':>6}")
for name, label, unit, scale in [("rejoin", "rejoin 10^5 strings", "ms", 1e3), ("sum", "sum 10^6 integers", "ms", 1e3),
                                 ("dt", "dt [] a call", "us", 1e6)]:
    if {c for _, c in v[name]} != {c for _, c in p[name]}:
        sys.exit(f"{name}: results differ: {v[name][0][1]} against {p[name][0][1]}")
    a = statistics.median(s for s, _ in v[name]) * scale
    b = statistics.median(s for s, _ in p[name]) * scale
    print(f"{label:28} {a:8.2f}{unit} {b:8.2f}{unit} {a / b:6.2f}")
