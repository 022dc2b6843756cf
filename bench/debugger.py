#!/usr/bin/env python3
"""What `debug/later` costs when it never stops: the handler keeps the call
and expression stacks on every event. A loop of 10^5 `i: i + 1` and a
recursive `fib 20`, plain, under `debug/later` and under `trace` (its report
lines to /dev/null), as ratios to the plain run; the loop again at 4 x 10^5
rounds, to show the time per round does not grow with the run's length.
Python's peer: the same loop and fib under sys.settrace with a tracer that
keeps a frame stack (pushed on call, popped on return) and sees every line.
Runs are interleaved; each figure is the median of 5.

usage: bench/debugger.py [VYX]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import PY_FIB, interleaved_medians, py_loop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
VYX = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vyx")
ROUNDS = 100000
FIB = "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]"


def loop(n):
    return f"i: 0 loop {n} [i: i + 1]"


VYX_CASES = {
    "loop plain": f"Vyx []\n{loop(ROUNDS)}\n",
    "loop debug/later": f"Vyx []\ndebug/later [{loop(ROUNDS)}]\n",
    "loop trace": f"Vyx []\ntrace [{loop(ROUNDS)}]\n",
    "loop x4 plain": f"Vyx []\n{loop(4 * ROUNDS)}\n",
    "loop x4 debug/later": f"Vyx []\ndebug/later [{loop(4 * ROUNDS)}]\n",
    "fib plain": f"Vyx []\n{FIB}\nfib 20\n",
    "fib debug/later": f"Vyx []\n{FIB}\ndebug/later [fib 20]\n",
    "fib trace": f"Vyx []\n{FIB}\ntrace [fib 20]\n",
}

PY_LOOP = py_loop(ROUNDS)
PY_TRACER = """
import sys
stack = []
def tracer(frame, event, arg):
    if event == 'call':
        stack.append(frame.f_code.co_name)
    elif event == 'return':
        stack.pop()
    return tracer
"""
PY_CASES = {
    "loop plain": PY_LOOP + "run()\n",
    "loop settrace": PY_LOOP + PY_TRACER + "sys.settrace(tracer)\nrun()\nsys.settrace(None)\n",
    "fib plain": PY_FIB + "run()\n",
    "fib settrace": PY_FIB + PY_TRACER + "sys.settrace(tracer)\nrun()\nsys.settrace(None)\n",
}



def main():
    med = interleaved_medians("debugger", VYX, VYX_CASES, PY_CASES)
    for who in ("vyx", "python3"):
        for kind in ("loop", "fib"):
            base = med[(who, f"{kind} plain")]
            for (w, k), t in med.items():
                if w == who and k.startswith(kind + " ") and "x4" not in k:
                    print(f"{who:8} {k:20} {t * 1000:8.1f} ms  x{t / base:6.1f}")
    # time per round under debug/later, less the plain run, at both lengths
    one = (med[("vyx", "loop debug/later")] - med[("vyx", "loop plain")]) / ROUNDS
    four = (med[("vyx", "loop x4 debug/later")] - med[("vyx", "loop x4 plain")]) / (4 * ROUNDS)
    print(f"vyx      debug/later per round: {one * 1e9:.0f} ns at 10^5, {four * 1e9:.0f} ns at 4 x 10^5")
    vtrace = med[("vyx", "loop trace")]
    print(f"vyx      loop debug/later / trace: x{med[('vyx', 'loop debug/later')] / vtrace:.2f}; "
          f"fib: x{med[('vyx', 'fib debug/later')] / med[('vyx', 'fib trace')]:.2f}")


main()
