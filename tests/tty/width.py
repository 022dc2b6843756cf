#!/usr/bin/env python3
"""On a terminal a result is cut to the window's width, as wide as the window
is when the result is printed: "==", the first columns - 7 characters and
"...". Drives vyx inside tmux.

usage: width.py VYX
"""
import sys

from session import Session, report

vyx = sys.argv[1]
failures = []
s = Session("width", vyx, 50, 20)
try:
    s.wait_for(lambda lines: lines and lines[-1] == ">>")
    results = lambda lines: [line for line in lines if line.startswith("== ")]
    # Each step: the window's width, then the result line expected (when the
    # result wraps, the screen shows its first row only).
    for width, want in [(50, "== [" + "7 " * 21 + "..."),
                        (70, "== [" + "7 " * 31 + "..."),
                        (6, "== ...")]:
        s.resize(width, 20)
        count = len(results(s.screen())) + 1
        s.type_line("append/dup copy [] 7 60")
        s.wait_for(lambda lines: len(results(lines)) >= count)
        got = results(s.screen())[-1] if results(s.screen()) else None
        if got != want:
            failures.append(f"width {width}: expected {want!r}, got {got!r}")
finally:
    s.close()
sys.exit(report(failures))
