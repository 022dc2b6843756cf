#!/usr/bin/env python3
"""Reactive relations: what making them costs and what one change costs.

Each case is a Vyx script run in a fresh vyx process; the same script without
its timed part is run too and subtracted, so start-up and building the
objects do not count. Every size runs RUNS times, vyx and python3 in turn,
and the median is taken; each case runs at N/4 and at N, and growth/4x is the
ratio of the two times per step (per relation made, or per change): 1 means
the step does not depend on the size, 4 that it grows with it.

  relations made       N `react/later` relations, each on a reactor of its own
                       (every new relation is first looked for among the others)
  one change among N   one field set, K times, while N relations have other sources
                       (the change walks the relation table for its own)
  chain of N           N reactors linked a to b, b to c ...; one change at the head
                       runs N - 1 reactions; against python3 objects whose property
                       setter calls a list of observer functions

usage: bench/reactivity.py [--vyx PATH] [--n N] [--runs RUNS]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from timing import run_vyx  # noqa: E402

OBJECTS = "rs: make block! {n} repeat i {n} [append rs reactor [x: 0]] t: reactor [x: 0]\n"
SOURCES = OBJECTS + "foreach o rs [react/later [t/x: o/x]]\n"
LINKED = (OBJECTS + "f: func [s t] [t/x: s/x + 1] a: b: none\n"
          "repeat i {n} - 1 [a: pick rs i b: pick rs i + 1 react/link/later :f [a b]]\n")

CASES = [
    # name, setup, timed part, steps the time is divided by
    ("relations made", OBJECTS, "foreach o rs [react/later [t/x: o/x]]", "n"),
    ("one change among N", SOURCES + "s: reactor [x: 0] react/later [t/x: s/x]\n",
     "repeat i {k} [s/x: i]", "k"),
    ("chain of N, per change", LINKED, "repeat i {k} [rs/1/x: i]", "k"),
]

PYTHON_CHAIN = """
import sys, time
sys.setrecursionlimit(10000)  # each observer sets the next property from inside the last
class Cell:
    def __init__(self):
        self._x = 0
        self.observers = []
    @property
    def x(self):
        return self._x
    @x.setter
    def x(self, v):
        self._x = v
        for f in self.observers:
            f()
cells = [Cell() for _ in range({n})]
for a, b in zip(cells, cells[1:]):
    a.observers.append(lambda a=a, b=b: setattr(b, "x", a.x + 1))
start = time.perf_counter()
for i in range({k}):
    cells[0].x = i
assert cells[-1].x == {k} - 1 + {n} - 1
print(time.perf_counter() - start)
"""


def run_python(n, k):
    out = subprocess.run([sys.executable, "-c", PYTHON_CHAIN.format(n=n, k=k)], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("python3 failed:\n" + out.stderr[-500:])
    return float(out.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build", "vyx"))
    ap.add_argument("--n", type=int, default=10000, help="relations (the chain has N/10 reactors)")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    print(f"{'case':26} {'size':>7} {'vyx us/step':>12} {'growth/4x':>10} {'python3 us':>11} {'ratio':>7}")
    for name, setup, timed, per in CASES:
        chain = name.startswith("chain")
        last = None
        for n in (a.n // 4, a.n):
            size = n // 10 if chain else n
            k = 20 if chain else 2000
            steps = size if per == "n" else k
            vyx_times, py_times = [], []
            for _ in range(a.runs):
                full = run_vyx(a.vyx, setup.format(n=size) + timed.format(k=k) + "\n")
                base = run_vyx(a.vyx, setup.format(n=size))
                vyx_times.append((full - base) / steps * 1e6)
                if chain:
                    py_times.append(run_python(size, k) / k * 1e6)
            t = statistics.median(vyx_times)
            growth = f"{t / last:.1f}" if last else ""
            py = statistics.median(py_times) if py_times else None
            print(f"{name:26} {size:>7} {t:>12.1f} {growth:>10} "
                  f"{(f'{py:.1f}' if py else ''):>11} {(f'{t / py:.0f}x' if py else ''):>7}", flush=True)
            last = t


if __name__ == "__main__":
    main()
