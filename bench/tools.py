#!/usr/bin/env python3
"""What the tracing tools cost: a loop of 10^5 `i: i + 1` plain, under
`profile`, under `trace` (its report lines to /dev/null) and under
`trace/raw`, as ratios to the plain run; and `profile` of a recursive `fib 20`
as time per recorded call. Python's peer figures: the same loop and fib plain,
under cProfile and under a sys.settrace function that formats each line.
Runs are interleaved; each figure is the median of 5.

usage: bench/tools.py [VYX]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import PY_FIB, interleaved_medians, py_loop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
VYX = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vyx")
ROUNDS = 100000
LOOP = f"i: 0 loop {ROUNDS} [i: i + 1]"
FIB = "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]"
FIB_CALLS = 21891  # calls of fib for fib 20

VYX_CASES = {
    "loop plain": f"Vyx []\n{LOOP}\n",
    "loop profile": f"Vyx []\nprofile [{LOOP}]\n",
    "loop trace": f"Vyx []\ntrace [{LOOP}]\n",
    "loop trace/raw": f"Vyx []\ntrace/raw [{LOOP}]\n",
    "fib plain": f"Vyx []\n{FIB}\nfib 20\n",
    "fib profile": f"Vyx []\n{FIB}\nprofile [fib 20]\n",
}

PY_LOOP = py_loop(ROUNDS)
PY_TRACER = """
import sys
def tracer(frame, event, arg):
    if event == 'line':
        print(f"{frame.f_code.co_name:20} {frame.f_lineno:5} {event}")
    return tracer
"""
PY_CASES = {
    "loop plain": PY_LOOP + "run()\n",
    "loop cProfile": PY_LOOP + "import cProfile\ncProfile.run('run()')\n",
    "loop settrace": PY_LOOP + PY_TRACER + "sys.settrace(tracer)\nrun()\nsys.settrace(None)\n",
    "fib plain": PY_FIB + "run()\n",
    "fib cProfile": PY_FIB + "import cProfile\ncProfile.run('run()')\n",
}



def main():
    med = interleaved_medians("tools", VYX, VYX_CASES, PY_CASES)
    for who in ("vyx", "python3"):
        base = med[(who, "loop plain")]
        for (w, k), t in med.items():
            if w == who and k.startswith("loop"):
                print(f"{who:8} {k:16} {t * 1000:8.1f} ms  x{t / base:6.1f}")
        fib_plain = med[(who, "fib plain")]
        for (w, k), t in med.items():
            if w == who and k.startswith("fib"):
                per = (t - fib_plain) * 1e9 / FIB_CALLS
                print(f"{who:8} {k:16} {t * 1000:8.1f} ms  x{t / fib_plain:6.1f}  {per:6.0f} ns per call over plain")


main()
