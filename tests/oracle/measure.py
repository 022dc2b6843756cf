#!/usr/bin/env python3
"""The measuring helpers and the system object's handlers, checked from outside:
to-local-date against python's zoneinfo under a few TZ settings, the line
that clock prints, the columns of stats/show, and system/options/path moving
the process (its directory seen by a child shell and by get-current-dir).

usage: measure.py VYX
"""
import datetime
import os
import re
import subprocess
import sys
import tempfile
import zoneinfo

from common import check

VYX = os.path.abspath(sys.argv[1])


def run(body, env=None, cwd=None):
    # The script sits in the folder it runs in: a script's folder becomes the
    # current one.
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False, encoding="utf-8", dir=cwd) as f:
        f.write("Vyx []\n" + body)
        path = f.name
    try:
        p = subprocess.run([VYX, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600,
                           env=dict(os.environ, **(env or {})), cwd=cwd)
    finally:
        os.unlink(path)
    return p.returncode, p.stdout.decode("utf-8", "replace").split("\n")


def zone_text(delta):
    minutes = int(delta.total_seconds()) // 60
    sign = "-" if minutes < 0 else ""
    minutes = abs(minutes)
    return "%s%d:%02d:00" % (sign, minutes // 60, minutes % 60)


pairs = []

# The zone of now, as to-local-date takes it, for zones off the hour and on both sides.
# Zones written out need no zone database; named ones are checked where
# the machine has it.
zones = [("<+0530>-5:30", datetime.timedelta(hours=5, minutes=30)), ("EST5", datetime.timedelta(hours=-5))]
for name in ["UTC", "Asia/Kolkata", "America/New_York", "Australia/Adelaide", "Asia/Kathmandu", "Pacific/Chatham"]:
    try:
        zones.append((name, datetime.datetime.now(zoneinfo.ZoneInfo(name)).utcoffset()))
    except zoneinfo.ZoneInfoNotFoundError:
        pass
for name, offset in zones:
    status, out = run("d: to-local-date 1-Jan-2020/0:00:00+0:00 print d/zone print d/time print to-UTC-date d",
                      env={"TZ": name})
    local = datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc) + offset
    pairs.append(("zone " + name, out[0], zone_text(offset)))
    pairs.append(("time " + name, out[1], "%d:%02d:%02d" % (local.hour, local.minute, local.second)))
    pairs.append(("back to UTC " + name, out[2], "1-Jan-2020/0:00:00"))

# clock: a number of at most three digits (more only in the integer part),
# the unit with a tab, the code; the result is the code's, the count at least one.
# A block forms with no space after a text that ends in a tab.
line = re.compile(r"^([0-9]+(?:\.[0-9]+)?) (μs|ms)\t(\S.*)$")
status, out = run("""
n: 0 print mold clock/times [n: n + 1] 0 print n
n: 0 print mold clock/times [n: n + 1] 3.5 print n
print mold clock [wait 0.002]
clock [loop 3000 [1 + 1] wait 0.12]
""")
shapes = [line.match(out[i]) for i in (0, 3, 6, 8)]
pairs.append(("clock lines", [bool(m) for m in shapes], [True] * 4))
pairs.append(("clock results", [out[1], out[2], out[4], out[5], out[7]], ["1", "1", "3", "3", "none"]))
if all(shapes):
    pairs.append(("clock texts", [m.group(3) for m in shapes],
                  ["[n: n + 1]", "[n: n + 1]", "[wait 0.002]", "[loop 3000 [1 + 1] wait 0.12]"]))
    pairs.append(("clock units", [m.group(2) for m in shapes[2:]], ["ms", "ms"]))
    for m in shapes:
        number = m.group(1)
        digits = number.replace(".", "")
        whole = number.split(".")[0]
        pairs.append(("clock digits " + number, len(digits) <= max(3, len(whole)), True))
    pairs.append(("clock 120 ms has no fraction", "." in shapes[3].group(1), False))
status, out = run("clock [" + " ".join(["1 + 1"] * 40) + "]")
pairs.append(("clock text cut to 70", line.match(out[0]).group(3), ("[" + " ".join(["1 + 1"] * 40))[:70]))

# stats/show: right-aligned columns, each class with its totals.
status, out = run("stats/show print mold stats/show")
text = "\n".join(out)
for head in ["[ Nodes  ] -- Free ----- Used ----- Total --", "[ Series ] -- Free ----- Used ----- Total --",
             "[ Big    ]"]:
    pairs.append(("stats header " + head, head in out, True))
rows = [l for l in out if re.match(r"^   [0-9]+: ", l)]
pairs.append(("stats rows end in one column", len({len(l) for l in rows if len(l) <= 44}) <= 1 and bool(rows), True))
pairs.append(("stats totals", [bool(re.search(r"^Total allocated from OS \(virtual\): +[0-9]+$", text, re.M)),
                               bool(re.search(r"^Total allocated on heap \(malloc\): +[0-9]+$", text, re.M))],
              [True, True]))
pairs.append(("stats/show answers unset", out[-2], "unset"))
status, out = run("show-memory-stats [[] [[1 2 3]] [40 2] 7 8]")
pairs.append(("stats from a block", out, [
    "", "[ Nodes  ] -- Free ----- Used ----- Total --",
    "               -          -           -",
    "  --", "  Used     : 0 nodes", "  Allocated: 0 nodes",
    "", "[ Series ] -- Free ----- Used ----- Total --",
    "   1:            1          2           3",
    "  --", "  Used     : 2 bytes", "  Allocated: 3 bytes",
    "", "[ Big    ]",
    "   1:           40",
    "   2:            2",
    "  --", "  Allocated: 42 bytes", "--",
    "Total allocated from OS (virtual):         7",
    "Total allocated on heap (malloc):         8", ""]))

# system/options/path is the process's directory: assignments and edits
# move it, and what cannot be entered leaves both as they were.
with tempfile.TemporaryDirectory() as t:
    t = os.path.realpath(t)
    os.mkdir(os.path.join(t, "sub"))
    status, out = run("""
T: to file! get-current-dir
show: does [print [mold system/options/path mold get-current-dir]]
print try [system/options/path: 42] show
system/options/path: rejoin [T %sub/] s: copy "" call/shell/output "pwd" s prin s
system/options/path: copy T append system/options/path %sub/ show
system/options/path: copy T
print try [system/options/path: %/no/such/] show
print try [append system/options/path %nope/] show
print try [clear system/options/path] show
p: system/options/path system/options/path: rejoin [T %sub/] append p %sub/ show
""", cwd=t)
    T = "%" + t + "/"
    cwd = '"' + t + '/"'
    sub, subcwd = T + "sub/", '"' + t + '/sub/"'
    pairs.append(("path", out, [
        "*** Script Error: integer! type is not allowed here", "*** Where: cause-error",
        "*** Near : system/options/path: 42", T + " " + cwd,
        t + "/sub",
        sub + " " + subcwd,
        "*** Access Error: cannot open: %/no/such/", "*** Where: cause-error",
        "*** Near : system/options/path: %/no/such/", T + " " + cwd,
        "*** Access Error: cannot open: " + T + "nope/", "*** Where: cause-error",
        "*** Near : append system/options/path %nope/", T + " " + cwd,
        '*** Access Error: cannot open: %""', "*** Where: cause-error",
        "*** Near : clear system/options/path", T + " " + cwd,
        sub + " " + subcwd, ""]))

sys.exit(check(pairs))
