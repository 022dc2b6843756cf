#!/usr/bin/env python3
"""On a terminal, quit at the prompt: what was printed stays on the screen and
the shell sees the status asked for (its low 8 bits). Drives vyx inside tmux.

usage: quit.py VYX
"""
import sys

from session import Session, report

vyx = sys.argv[1]
failures = []
# The line typed, then the screen once the shell has taken over.
cases = [
    ('prin "bye" quit/return 3', ['>> prin "bye" quit/return 3', "bye", "status 3"]),
    ('print "x" quit-return -2', ['>> print "x" quit-return -2', "x", "status 254"]),
    ("quit", [">> quit", "status 0"]),
]
for n, (line, want) in enumerate(cases):
    s = Session(f"quit{n}", f"{vyx}; s=$?; echo; echo status $s; sleep 60", 60, 20)
    try:
        s.wait_for(lambda lines: lines and lines[-1] == ">>")
        s.type_line(line)
        s.wait_for(lambda lines: any(l.startswith("status") for l in lines))
        got = s.screen()[2:]
        if got != want:
            failures.append(f"{line}:\n  expected {want}\n  got      {got}")
    finally:
        s.close()
sys.exit(report(failures))
