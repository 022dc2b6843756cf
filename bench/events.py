#!/usr/bin/env python3
"""Event dispatch: system/view/awake against plain calls and python3.

One made `click` event on a face five levels deep (an on-click actor at each
level, each returning none, so the event bubbles to the top) with eight global
handlers that return none: events dispatched per second. Beside it, the floor
(a chain of five plain function calls in Vyx, per second), the same dispatch
written in python3 (handlers, the capture walk, bubbling over objects), and
reads of the fields `offset` and `flags` of a made event, per second.
Then a `key` event (the key a) on a field through the handlers
that start-up installs, beside the same dispatch with no handler at all.

Each Vyx case runs in a fresh vyx process and is timed inside it with
`now/precise`, so start-up does not count. The share of one core that a flood
of mouse-move reports at 1,000 a second would take is 1000 / (events a second).

usage: bench/events.py [--vyx PATH] [--n N] [--runs RUNS]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import vyx_figure  # noqa: E402

SETUP = """
proto: make object! [type: 'base parent: none state: none actors: none enabled?: true]
face: none
repeat i 5 [
    face: make proto [parent: face actors: make object! [on-click: func [f e] [none]]]
]
clear system/view/handlers
repeat i 8 [append system/view/handlers reduce [to word! rejoin ["h" i] func [f e] [none]]]
e: make event! [type: 'click face: face offset: 10x20 flags: [shift down]]
f5: func [x] [x] f4: func [x] [f5 x] f3: func [x] [f4 x] f2: func [x] [f3 x] f1: func [x] [f2 x]
"""

# A key typed in a field: what every key pays before any actor.
KEY_SETUP = """
fld: make object! [type: 'field parent: none state: none actors: none options: none enabled?: true flags: none]
k: make event! [type: 'key face: fld key: #"a"]
; The backend calls the function itself, not through the path.
awake: get in system/view 'awake
"""

CASES = [
    ("awake, 5 levels, 8 handlers", "system/view/awake e"),
    ("awake, key, start-up handlers", "awake k"),
    ("awake, key, no handler", "awake k"),
    ("floor: 5 plain calls", "f1 1"),
    ("field read e/offset", "e/offset"),
    ("field read e/flags", "e/flags"),
]

TIMED = """
t: now/precise
loop {n} [{code}]
print to float! difference now/precise t
"""

PYTHON = """
import time
class Face:
    def __init__(self, parent):
        self.parent = parent
        self.state = None
        self.actors = {"on-click": lambda f, e: None}
class Event:
    def __init__(self, type, face):
        self.type = type
        self.face = face
NAMES = {"click": "on-click", "detect": "on-detect"}
handlers = [("h%d" % i, lambda f, e: None) for i in range(8)]
capturing = False
def do_actor(face, event, type):
    actor = face.actors.get(NAMES[type]) if face.actors else None
    if actor is None:
        return None
    try:
        return actor(face, event)
    except Exception as err:
        print(err)
        return None
def capture(face, event):
    result = None
    if face.parent is not None:
        result = capture(face.parent, event)
        if result in ("stop", "done"):
            return result
    if capturing:
        result = do_actor(face, event, "detect")
    return result
def awake(event, face=None, top=True):
    if top:
        face = event.face
        if face is None:
            return None
        for name, h in handlers:
            result = h(face, event)
            if isinstance(result, Event):
                event = result
            elif result is not None and result is not False:
                return result
        result = capture(face, event)
        if result in ("stop", "done"):
            return result
    result = do_actor(face, event, event.type)
    if face.parent is not None and result not in ("done", "continue"):
        if awake(event, face.parent, False) == "stop":
            return "stop"
    if event.type == "close" and result != "continue":
        result = "done"
    return result
face = None
for i in range(5):
    face = Face(face)
e = Event("click", face)
start = time.perf_counter()
for i in range({n}):
    awake(e)
print(time.perf_counter() - start)
"""


def run_vyx(vyx, name, code, n):
    setup = KEY_SETUP if "key" in name else SETUP
    if "no handler" in name:
        setup += "clear system/view/handlers\n"
    return vyx_figure(vyx, setup + TIMED.format(n=n, code=code))


def run_python(n):
    out = subprocess.run([sys.executable, "-c", PYTHON.replace("{n}", str(n))], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("python3 failed:\n" + out.stderr[-500:])
    return float(out.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build", "vyx"))
    ap.add_argument("--n", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    rates = {}
    for name, code in CASES:
        n = a.n if "awake" in name else a.n * 10
        t = statistics.median(run_vyx(a.vyx, name, code, n) for _ in range(a.runs))
        rates[name] = n / t
        print(f"{name:32} {n / t:14,.0f} /s")
    t = statistics.median(run_python(a.n) for _ in range(a.runs))
    print(f"{'python3 dispatch, same shape':32} {a.n / t:14,.0f} /s")
    awake = rates[CASES[0][0]]
    print(f"awake / floor: {rates[CASES[1][0]] / awake:.1f}x slower; python3 / vyx: {a.n / t / awake:.2f}")
    print(f"1,000 mouse-move events a second take {100 * 1000 / awake:.2f} % of a core")
    key, bare = rates[CASES[1][0]], rates[CASES[2][0]]
    print(f"a key through the start-up handlers: {key / 1000:,.0f} k/s, {bare / key:.1f}x the bare dispatch")


if __name__ == "__main__":
    main()
