#!/usr/bin/env python3
"""The profiler's printed report: its layout, its orders and the durations it
gives (which vary, so they are matched, not compared).

usage: profile_report.py VYX
"""
import re
import os
import subprocess
import sys
import tempfile

vyx = sys.argv[1]
failures = []


def run(code, both=False):
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write("Vyx []\n" + code + "\n")
    try:
        r = subprocess.run([vyx, f.name], capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(f.name)
    return (r.stdout + r.stderr) if both else r.stdout.splitlines()


def seconds(text):
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def rows(lines):
    """(name, count, seconds) of each report row, in order."""
    found = []
    for line in lines:
        m = re.fullmatch(r"#(\d+) +(\S+) +\| (\d+) +\| (\S+) *", line)
        if m:
            found.append((m.group(2), int(m.group(3)), seconds(m.group(4))))
    return found


def check(what, ok, got):
    if not ok:
        failures.append(f"{what}: got {got!r}")


# "==" and the value, an empty line, then one row: the rank to 4, the name
# to 16, the count and the duration to 10, "|" between.
lines = run("profile [1 + 2]")
check("result and blank", lines[:2] == ["== 3", ""], lines)
row = lines[2] if len(lines) > 2 else ""
check("row layout", re.fullmatch(r"#1   \+ {16}\| 1 {10}\| 0:00:00\.\d+ *", row) and len(row) >= 47, row)
check("one row", len(lines) == 3, lines)

# No call of a recorded kind: no row.
lines = run("profile [1]")
check("no rows", lines == ["== 1", ""], lines)

code = "f: does [1] g: does [wait 0.03] profile/by [g f f f 1 + 2] "
for by, want in [("count", ["f"]), ("name", ["+", "f", "g", "wait"]), ("time", ["g", "wait"])]:
    got = [r[0] for r in rows(run(code + "'" + by))]
    check("by " + by, got[:len(want)] == want, got)

# A routine call inside g takes no time away from g or h. The durations are
# those of the waits, in a first run (which reads the clock from its first
# call on) and in a second (the durations then scaled from the processor's
# counter): the second run's rows are the last.
for runs in (1, 2):
    got = {r[0]: r for r in rows(run("g: func [] [stack-size? wait 0.05] h: func [] [g g] " + "profile [h] " * runs))}
    check("g counted", got.get("g", (0, 0))[1] == 2, got)
    for name in ("g", "h"):
        check(name + "'s time", 0.1 <= got.get(name, (0, 0, 0))[2] < 1.0, got)

# A function outside options/profile/types is no record, and its body leaves
# the time of the call around it alone: loop's time holds both waits.
got = {r[0]: r for r in rows(run("system/tools/options/profile/types: make typeset! [native!] "
                                 "f: does [wait 0.05] profile [loop 2 [f]]"))}
check("f not recorded", "f" not in got and got.get("wait", (0, 0))[1] == 2, got)
check("loop's time", got.get("loop", (0, 0, 0))[2] >= 0.1, got)

# A call's start is read at the call, a Vyx body's again at its prolog: a
# library function or one with a compiled body has no prolog, and the wait
# before it (outside the recorded types) is not its time.
got = {r[0]: r for r in rows(run("system/tools/options/profile/types: make typeset! [function!] "
                                 "f: does [1] profile [empty? [] rejoin [1] f wait 0.3 empty? [] f wait 0.3 rejoin [1]]"))}
check("calls counted", [got.get(n, (0, 0))[1] for n in ("f", "empty?", "rejoin")] == [2, 2, 2], got)
# The margin leaves room for a collection inside rejoin under a stressed build.
check("no wait in their time", all(got.get(n, (0, 0, 1))[2] < 0.2 for n in ("empty?", "rejoin")), got)

out = run("profile/by [1] 'size", both=True)
check("bad sort word", "*** Script Error: invalid argument: size" in out, out)

for f in failures:
    print("FAIL", f)
print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
