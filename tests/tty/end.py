#!/usr/bin/env python3
"""On a terminal, Ctrl-D ends the console on an empty line only: after text
it does nothing at the end of the line, and an entry left open is dropped with
Esc first. What the shell prints next starts on a line of its own. Drives vyx
inside tmux.

usage: end.py VYX
"""
import sys

from session import Session, report

vyx = sys.argv[1]
failures = []
# Keys typed, then the screen expected once the console has ended.
cases = [
    (["-l", "1 + 2", "C-d", "Enter", "C-d"], [">> 1 + 2", "== 3", ">>", "ended 0"]),
    (["-l", "[1", "Enter", "Escape", "C-d"], [">> [1", "[", "(escape)", ">>", "ended 0"]),
    (["C-d"], [">>", "ended 0"]),
]
for n, (keys, want) in enumerate(cases):
    s = Session(f"end{n}", f"{vyx}; echo ended $?; sleep 60", 60, 20)
    try:
        s.wait_for(lambda lines: lines and lines[-1] == ">>")
        i = 0
        while i < len(keys):
            if keys[i] == "-l":
                s.keys("-l", keys[i + 1])
                i += 2
            else:
                s.keys(keys[i])
                # Keys typed while an entry is evaluated reach the terminal
                # itself: wait for the prompt as a person would.
                if keys[i] == "Enter":
                    s.wait_for(lambda lines: lines and lines[-1] in (">>", "["))
                if keys[i] == "Escape":
                    s.wait_for(lambda lines: lines and lines[-1] == ">>")
                i += 1
        s.wait_for(lambda lines: any(line.startswith("ended") for line in lines))
        got = s.screen()[2:]
        if got != want:
            failures.append(f"keys {keys}:\n  expected {want}\n  got      {got}")
    finally:
        s.close()
sys.exit(report(failures))
