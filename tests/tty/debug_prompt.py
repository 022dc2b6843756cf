#!/usr/bin/env python3
"""On a terminal the debugger stops at the "debug> " prompt: each step is shown
and the commands typed there step, continue or quit the run. Drives vyx
inside tmux.

usage: debug_prompt.py VYX
"""
import os
import sys
import tempfile

from session import Session, report

vyx = sys.argv[1]
failures = []
home = tempfile.mkdtemp(prefix="vyx-debug-home-")
# The lines typed at the prompts, and the end of the screen once the last
# has been taken.
cases = [
    (["n", "n", "c"], "== 3"),
    (["n", "q"], "(halted)"),
]
for n, (typed, last) in enumerate(cases):
    s = Session(f"debug{n}", f"env HOME={home} {vyx}", 80, 40)
    try:
        s.wait_for(lambda lines: lines and lines[-1] == ">>")
        s.type_line("debug [1 + 2]")
        for keys in typed:
            if not s.wait_for(lambda lines: lines and lines[-1] == "debug>", 30):
                failures.append(f"{typed}: no debug> prompt before {keys!r}: {s.screen()}")
                break
            s.type_line(keys)
        s.wait_for(lambda lines: len(lines) > 1 and lines[-1] == ">>" and lines[-2] == last, 30)
        lines = s.screen()
        stops = [l for l in lines if l.startswith("----->")]
        if stops != ["-----> EVAL 1", "-----> PUSH 1", "-----> EVAL +"][: len(typed)]:
            failures.append(f"{typed}: stops {stops}")
        prompts = [l for l in lines if l.startswith("debug>")]
        if prompts != [f"debug> {k}" for k in typed]:
            failures.append(f"{typed}: prompts {prompts}")
        if lines[-2:] != [last, ">>"]:
            failures.append(f"{typed}: ends with {lines[-2:]}")
    finally:
        s.close()
sys.exit(report(failures))
