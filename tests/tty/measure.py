#!/usr/bin/env python3
"""What clock and stats/show look like on a terminal: clock's number and unit,
then the code at the next tab stop (a "μ" takes one column); the rows of
stats/show end in one column. Drives vyx inside tmux.

usage: measure.py VYX
"""
import re
import sys

from session import STRESSED, Session, report

vyx = sys.argv[1]
failures = []
s = Session("measure", vyx, 100, 60)
try:
    s.wait_for(lambda lines: lines and lines[-1] == ">>")
    for code, unit in [("[wait 0.002]", "ms"), ("[1 + 1]", "μs")]:
        # Typed only at the prompt: keys typed while the last entry still runs
        # are echoed where no prompt stands.
        s.wait_for(lambda lines: lines and lines[-1] == ">>")
        s.type_line("clock " + code)
        shown = lambda lines: [line for line in lines if line.endswith(code) and not line.startswith(">>")]
        s.wait_for(lambda lines: shown(lines))
        lines = shown(s.screen())
        m = re.match(r"^([0-9]+(?:\.[0-9]+)?) (μs|ms) *(\[.*)$", lines[-1]) if lines else None
        # (A collection at every allocation makes even 1 + 1 take milliseconds.)
        if not m or (m.group(2) != unit and not STRESSED):
            failures.append(f"clock {code}: expected a number and {unit}, got {lines[-1:]!r}")
        elif lines[-1].index(code) % 8 != 0:
            failures.append(f"clock {code}: the code is not at a tab stop: {lines[-1]!r}")
    s.wait_for(lambda lines: lines and lines[-1] == ">>")
    s.type_line("stats/show")
    s.wait_for(lambda lines: any(line.startswith("Total allocated on heap") for line in lines))
    lines = s.screen()
    rows = [line for line in lines if re.match(r"^ +[0-9]+: +[0-9]+ +[0-9]+ +[0-9]+$", line)]
    if not rows or len({len(line) for line in rows}) != 1:
        failures.append(f"stats/show rows do not line up: {rows!r}")
    totals = [line for line in lines if line.startswith("Total allocated")]
    # Each figure right-aligned in nine columns after its label.
    if len(totals) != 2 or any(len(line.split(":")[1]) != 10 for line in totals):
        failures.append(f"stats/show totals do not line up: {totals!r}")
finally:
    s.close()
sys.exit(report(failures))
