#!/usr/bin/env python3
"""Times clean-path and split-path of the vyx executable over 10^5 generated
paths against python3's os.path.normpath and os.path.split of the same
paths (microseconds per call); the vyx figure is the loop with the call less
the same loop without it, both timed inside one process.

usage: paths.py VYX [COUNT]
"""
import os
import random
import subprocess
import sys
import tempfile
import time


def make_paths(count, seed=62):
    rng = random.Random(seed)
    names = ["src", "lib", "a", "b", "data", "notes.txt", "main.c", "x.tar.gz", ".", ".."]
    paths = []
    for _ in range(count):
        parts = [rng.choice(names) for _ in range(rng.randint(1, 7))]
        paths.append("/" + "/".join(parts) + rng.choice(["", "/"]))
    return paths


def python_us(fn, paths, rounds=3):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        for p in paths:
            fn(p)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best / len(paths) * 1e6


def main():
    vyx = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    paths = make_paths(count)
    with tempfile.TemporaryDirectory(prefix="vyx-bench-paths-") as d:
        with open(os.path.join(d, "paths"), "w") as f:
            f.write("\n".join(paths) + "\n")
        script = os.path.join(d, "bench.vyx")
        with open(script, "w") as f:
            f.write("""Vyx []
paths: collect [foreach p read/lines %paths [keep to file! p]]
best: func [body /local t b] [
    b: none
    loop 3 [t: to float! dt body  b: either b [min b t] [t]]
    b
]
empty: best [foreach p paths [p]]
n: length? paths
print 1e6 * ((best [foreach p paths [clean-path p]]) - empty) / n
print 1e6 * ((best [foreach p paths [split-path p]]) - empty) / n
""")
        out = subprocess.run([vyx, script], cwd=d, check=True, capture_output=True, text=True).stdout.split()
    rows = [("clean-path", float(out[0]), "os.path.normpath", python_us(os.path.normpath, paths)),
            ("split-path", float(out[1]), "os.path.split", python_us(os.path.split, paths))]
    print(f"{count} paths, microseconds per call")
    print(f"{'vyx':<12}{'us':>8}  {'python3':<18}{'us':>8}  ratio")
    for name, v, peer, p in rows:
        print(f"{name:<12}{v:>8.2f}  {peer:<18}{p:>8.2f}  {v / p:5.1f}x")


if __name__ == "__main__":
    main()
