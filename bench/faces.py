#!/usr/bin/env python3
"""Facet assignments: what a face's change handling costs per assignment.

One vyx process times every case in a loop of K steps (its own clock, so
start-up does not count) and subtracts an empty loop; python3 times objects
whose __setattr__ does the same bookkeeping (a dict look-up of the field's
bit, the bit set into a state list, a call into a recorder); its loops are
timed whole, the loop's own cost being too small to subtract.

  object field (floor)     o/x: i on a plain object
  unrealised face          f/selected: i on a face without state
  realised, deferred       the same on a face with a state, auto-sync off
  state (early exit)       f/state: st
  equal size (early exit)  f/size: 3x1 again
  plain append             append to a string nobody owns (cleared every 1000)
  append to owned text     append to a realised field's text, auto-sync off
  text of a text face      a realised text face's text set to one of four
                           strings (a number, a word, a float, two words),
                           auto-sync off: its data follows its text
  colour, realised         a realised face's colour, auto-sync off
                           (the first edit is queued, the rest find its record)

Prints microseconds per step and each case's ratio to the floor.

usage: bench/faces.py [--vyx PATH] [--k K] [--runs RUNS]
"""
import argparse
import os
import statistics
import subprocess
import sys

VYX_SOURCE = """Vyx []
k: {k}
system/view/platform: make object! [update-view: func [f] []]
time-loop: func [body [block!] /local t0] [
    t0: now/precise
    loop k body
    to float! difference now/precise t0
]
o: make object! [x: 0]
u: make face! [type: 'base]
r: make face! [type: 'base]
r/state: reduce [none 0 none false]
st: r/state
z: make face! [type: 'base size: 3x1]
fld: make face! [type: 'field]
fld/state: reduce [none 0 none false]
fld/text: copy ""
s: copy ""
system/view/auto-sync?: false
i: 0
empty: time-loop [i: i + 1]
print ["object field (floor)" (time-loop [i: i + 1 o/x: i]) - empty]
print ["unrealised face" (time-loop [i: i + 1 u/selected: i]) - empty]
print ["realised, deferred" (time-loop [i: i + 1 r/selected: i]) - empty]
print ["state (early exit)" (time-loop [i: i + 1 r/state: st]) - empty]
print ["equal size (early exit)" (time-loop [i: i + 1 z/size: 3x1]) - empty]
print ["plain append" (time-loop [i: i + 1 if i // 1000 = 0 [clear s] append s "x"]) - empty]
tf: make face! [type: 'text]
tf/state: reduce [none 0 none false]
strs: ["42" "hello" "3.5" "x y"]
colours: [1.2.3 4.5.6]
print ["text of a text face" (time-loop [i: i + 1 tf/text: pick strs i // 4 + 1]) - empty]
print ["colour, realised" (time-loop [i: i + 1 r/color: pick colours i // 2 + 1]) - empty]
print ["append to owned text" (time-loop [i: i + 1 if i // 1000 = 0 [clear fld/text] append fld/text "x"]) - empty]
"""

PYTHON_SOURCE = """
import time
BITS = {{"type": 1, "offset": 2, "size": 4, "text": 8, "selected": 1024}}
class Recorder:
    def __init__(self):
        self.calls = 0
    def changed(self, face, name):
        self.calls += 1
class Face:
    def __init__(self, recorder):
        object.__setattr__(self, "state", [None, 0])
        object.__setattr__(self, "recorder", recorder)
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        bit = BITS.get(name)
        if bit is not None:
            self.state[1] |= bit
            self.recorder.changed(self, name)
class Plain:
    pass
k = {k}
f = Face(Recorder())
p = Plain()
def timed(step):
    t0 = time.perf_counter()
    step()
    return time.perf_counter() - t0
def plain():
    i = 0
    for _ in range(k):
        i += 1
        p.x = i
def face():
    i = 0
    for _ in range(k):
        i += 1
        f.selected = i
print("object field (floor)", timed(plain))
print("face __setattr__", timed(face))
"""


def parse(text):
    out = {}
    for line in text.splitlines():
        name, _, value = line.rpartition(" ")
        out[name] = float(value)
    return out


def run(cmd, source):
    out = subprocess.run(cmd + [source], capture_output=True, text=True)
    if out.returncode != 0 or "Error" in out.stdout:
        sys.exit("failed:\n" + out.stdout[-800:] + out.stderr[-500:])
    return parse(out.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build", "vyx"))
    ap.add_argument("--k", type=int, default=200000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    script = "/tmp/bench-faces-%d.vyx" % os.getpid()
    with open(script, "w") as f:
        f.write(VYX_SOURCE.format(k=args.k))
    try:
        vyx_runs = [run([args.vyx], script) for _ in range(args.runs)]
        py_runs = [run([sys.executable, "-c"], PYTHON_SOURCE.format(k=args.k)) for _ in range(args.runs)]
    finally:
        os.unlink(script)
    us = lambda runs, name: statistics.median(r[name] for r in runs) * 1e6 / args.k
    floor = us(vyx_runs, "object field (floor)")
    print("%-26s %10s %8s" % ("vyx case", "us/step", "x floor"))
    for name in vyx_runs[0]:
        t = us(vyx_runs, name)
        print("%-26s %10.3f %8.1f" % (name, t, t / floor))
    pfloor = us(py_runs, "object field (floor)")
    print("%-26s %10s %8s" % ("python3 case", "us/step", "x floor"))
    for name in py_runs[0]:
        t = us(py_runs, name)
        print("%-26s %10.3f %8.1f" % (name, t, t / pfloor))


if __name__ == "__main__":
    main()
