#!/usr/bin/env python3
"""`now` called 10^6 times in a loop against python3's datetime.now() and
Lua's os.date, with TZ unset (the zone's rules read again at most once a
second), median of a few interleaved rounds, microseconds a call.

usage: now.py VYX [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import time

vyx = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
n = 1_000_000
with open("/tmp/now_bench.vyx", "w") as f:
    f.write("Vyx []\nloop %d [now]\n" % n)
cmds = {
    "vyx now": [vyx, "/tmp/now_bench.vyx"],
    "python3 datetime.now()": [python, "-c", "import datetime\nfor _ in range(%d): datetime.datetime.now()" % n],
    "lua5.4 os.date('*t')": ["lua5.4", "-e", "for i = 1, %d do os.date('*t') end" % n],
}
env = {k: v for k, v in os.environ.items() if k != "TZ"}
times = {k: [] for k in cmds}
for _ in range(rounds):
    for k, c in cmds.items():
        t = time.perf_counter()
        subprocess.run(c, env=env, check=True)
        times[k].append((time.perf_counter() - t) / n * 1e6)
for k, v in times.items():
    print(f"{k:26} {statistics.median(v):6.2f} us a call")
