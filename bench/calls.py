#!/usr/bin/env python3
"""Calls: a plain call `f 1`, a method call through a path `o/f 1`, and a body
ending in `return` beside the same body ending without it, against lua5.4;
and beside them a field read through a path, `x: o/a`.

Each case is a loop of N calls timed inside its process (vyx `now/precise`,
lua `os.clock`), so start-up does not count; the empty loop's time is taken
off. The figure is nanoseconds a call, the median of RUNS processes, the
languages in turn. With --instructions, each vyx case's whole process is
counted instead (valgrind's callgrind), a figure a loaded machine does not
move.

usage: bench/calls.py [--vyx PATH] [--n N] [--runs RUNS] [--instructions]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# name: (vyx definitions, vyx call, lua definitions, lua call)
CASES = {
    "plain call f 1": ("f: func [x] [x]", "f 1", "local function f(x) return x end", "f(1)"),
    "method call o/f 1": ("o: make object! [f: func [x] [x]]", "o/f 1",
                          "local o = {f = function(x) return x end}", "o.f(1)"),
    "field read x: o/a": ("o: make object! [a: 1] x: none", "x: o/a", "local o = {a = 1} local x", "x = o.a"),
    "body ending x + 1": ("g: func [x] [x + 1]", "g 1", "local function g(x) return x + 1 end", "g(1)"),
    "body ending return x + 1": ("g: func [x] [return x + 1]", "g 1", None, None),
    "if n < 2 [return n] n + 1": ("g: func [n] [if n < 2 [return n] n + 1]", "g 5", None, None),
    "either n < 2 [n] [n + 1]": ("g: func [n] [either n < 2 [n] [n + 1]]", "g 5", None, None),
}

VYX = """Vyx []
{defs}
t: now/precise
loop {n} [{call}]
a: to float! difference now/precise t
t: now/precise
loop {n} []
b: to float! difference now/precise t
print a - b
"""

LUA = """{defs}
local t = os.clock()
for i = 1, {n} do {call} end
local a = os.clock() - t
t = os.clock()
for i = 1, {n} do end
print(a - (os.clock() - t))
"""


def run(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(" ".join(cmd) + " failed:\n" + out.stdout[-500:] + out.stderr[-500:])
    return out


def instructions(cmd):
    out = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd)
    for line in out.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    sys.exit("callgrind gave no count")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(HERE, "..", "build-rel", "vyx"))
    ap.add_argument("--n", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--instructions", action="store_true")
    args = ap.parse_args()
    lua = shutil.which("lua5.4")
    tmp = tempfile.mkdtemp()
    try:
        print(f"{'case':32} {'vyx ns':>8} {'lua ns':>8} {'ratio':>6}" if not args.instructions
              else f"{'case':32} {'vyx instructions':>18}")
        for name, (vdefs, vcall, ldefs, lcall) in CASES.items():
            vpath = os.path.join(tmp, "case.vyx")
            with open(vpath, "w") as f:
                f.write(VYX.format(defs=vdefs, call=vcall, n=args.n))
            if args.instructions:
                print(f"{name:32} {instructions([args.vyx, vpath]):>18,}")
                continue
            lpath = os.path.join(tmp, "case.lua")
            if ldefs and lua:
                with open(lpath, "w") as f:
                    f.write(LUA.format(defs=ldefs, call=lcall, n=args.n))
            vs, ls = [], []
            for _ in range(args.runs):
                vs.append(float(run([args.vyx, vpath]).stdout.split()[-1]))
                if ldefs and lua:
                    ls.append(float(run([lua, lpath]).stdout.split()[-1]))
            v = statistics.median(vs) / args.n * 1e9
            if ls:
                l_ = statistics.median(ls) / args.n * 1e9
                print(f"{name:32} {v:8.1f} {l_:8.1f} {v / l_:6.2f}")
            else:
                print(f"{name:32} {v:8.1f} {'':>8} {'':>6}")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
