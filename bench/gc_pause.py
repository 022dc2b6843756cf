#!/usr/bin/env python3
"""Collection pauses with a large live heap, against python3 on the same
objects: the worst single step of a loop of throw-away copies while N blocks
stay live, and one full collection (`recycle`, python3's gc.collect()).

Heaps: `ints`, N blocks of 64 integers (10^6 of them take about 1.1 GB
resident in vyx); `mixed`, N blocks each holding four strings and a nested
block of two integers and a string. The loop's step copies one block of the heap's kind,
timed alone; the worst step is (nearly always) the one that collected.
Both programs print one line "worst-ms recycle-ms"; the runs of vyx and
python3 alternate. Run one big heap at a time: N = 3400000 needs about 7 GB
with the copies (COPIES 2500000, so that one collection falls in the loop).

Figures when the collector got its young generation (Release build, a shared
machine; the worst step with one generation -> with two, then `recycle`):
  10^6 integer blocks (1.3 GB)   worst step 538 ms -> 6-32 ms, recycle 105-113 ms
  10^6 blocks of strings and a nested block  830 ms -> 10-22 ms, recycle 151-157 ms
  3.4 * 10^6 integer blocks (4.4 GB)  1083 ms -> 43-103 ms, recycle 270-345 ms
(python3 on the same objects: worst step 0.1, 0.2-3 and 0.2-47 ms;
gc.collect() 750-1020, 327-332 and 2649-3723 ms). Those steps are wall time
on a loaded machine: a minor collection itself took 0.2-0.3 ms of CPU at
1.3 GB. With one generation a collection at 1.3 GB paused 164-186 ms, 60-76
ms of it the compaction's walk over every frame; at 4.4 GB a minor
collection's walk over every frame cost 1-2 ms, now and then 10-40 ms, before
it visited only the frames allocated into.

usage: gc_pause.py VYX [KIND] [N] [COPIES] [ROUNDS]
  KIND ints (default) or mixed; N 1000000; COPIES 1500000; ROUNDS 1
"""
import os
import statistics
import subprocess
import sys
import time

vyx = sys.argv[1]
kind = sys.argv[2] if len(sys.argv) > 2 else "ints"
n = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
copies = int(sys.argv[4]) if len(sys.argv) > 4 else 1_500_000
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 1
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"

VYX_PROTO = {
    "ints": "proto: make block! 64 repeat i 64 [append proto i]",
    "mixed": 'proto: reduce ["alpha string" "beta string that is longer" reduce [1 2 "inner"] "gamma" "delta"]',
}
PY_PROTO = {
    "ints": "proto = list(range(1, 65))",
    "mixed": 'proto = ["alpha string", "beta string that is longer", [1, 2, "inner"], "gamma", "delta"]',
}
# Copies deep enough that every string and nested block is a series of its own.
VYX_COPY = {"ints": "copy proto", "mixed": "copy/deep proto"}
PY_COPY = {"ints": "list(proto)", "mixed": "deep(proto)"}

vyx_program = f"""Vyx []
{VYX_PROTO[kind]}
live: make block! {n}
loop {n} [append/only live {VYX_COPY[kind]}]
recycle
worst: 0
loop {copies} [
    t: now/precise/utc
    x: {VYX_COPY[kind]}
    d: to integer! 1000000 * to float! difference now/precise/utc t
    if d > worst [worst: d]
]
t: now/precise/utc
recycle
r: to integer! 1000000 * to float! difference now/precise/utc t
print [worst / 1000.0 r / 1000.0]
"""

python_program = f"""import gc, time
{PY_PROTO[kind]}
def deep(b):
    return [deep(x) if isinstance(x, list) else "".join(x) if isinstance(x, str) else x for x in b]
live = [{PY_COPY[kind]} for _ in range({n})]
gc.collect()
worst = 0.0
pc = time.perf_counter
for _ in range({copies}):
    t = pc()
    x = {PY_COPY[kind]}
    d = pc() - t
    if d > worst:
        worst = d
t = pc()
gc.collect()
r = pc() - t
print(worst * 1000, r * 1000)
"""

with open("/tmp/gc_pause.vyx", "w") as f:
    f.write(vyx_program)
with open("/tmp/gc_pause.py", "w") as f:
    f.write(python_program)

cmds = {"vyx": [vyx, "/tmp/gc_pause.vyx"], "python3": [python, "/tmp/gc_pause.py"]}
results = {k: [] for k in cmds}
for _ in range(rounds):
    for k, c in cmds.items():
        t = time.perf_counter()
        out = subprocess.run(c, check=True, capture_output=True, text=True).stdout.split()
        results[k].append((float(out[0]), float(out[1]), time.perf_counter() - t))
print(f"{kind} heap, {n} blocks, {copies} copies; medians of {rounds}")
for k, v in results.items():
    worst = statistics.median(x[0] for x in v)
    rec = statistics.median(x[1] for x in v)
    wall = statistics.median(x[2] for x in v)
    print(f"{k:8} worst step {worst:9.3f} ms   full collection {rec:9.1f} ms   run {wall:6.1f} s")
