#!/usr/bin/env python3
"""A trace's report lines take the console's width: within the last column,
the value at column (width - 7) / 2, as wide as the window is when the trace
runs. Drives vyx inside tmux.

usage: trace_width.py VYX
"""
import sys

from session import Session, report

vyx = sys.argv[1]
failures = []
s = Session("trace_width", vyx, 60, 20)
try:
    s.wait_for(lambda lines: lines and lines[-1] == ">>")
    for width, column in [(60, 26), (100, 46)]:
        s.resize(width, 20)
        s.type_line("trace [1 + 2]")
        s.wait_for(lambda lines: sum(" => 3" in line for line in lines) >= (1 if width == 60 else 2))
        line = [line for line in s.screen() if " => 3" in line][-1]
        if line.find(" => 3") != column or len(line.rstrip()) > width - 1:
            failures.append(f"width {width}: {line!r}")
finally:
    s.close()
sys.exit(report(failures))
