#!/usr/bin/env python3
"""debase of 64 MB of base-64 text (and 32 MB of base 16) against python3's
base64.b64decode and bytes.fromhex, each timed inside its own process around
the decode alone, median ms of a few rounds.

usage: debase.py VYX [ROUNDS]
"""
import base64
import os
import statistics
import subprocess
import sys
import tempfile

vyx = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
with tempfile.TemporaryDirectory() as tmp:
    data = os.urandom(48 * 1024 * 1024)
    b64, hexa = os.path.join(tmp, "b64.txt"), os.path.join(tmp, "hex.txt")
    open(b64, "wb").write(base64.b64encode(data))
    open(hexa, "w").write(data[:16 * 1024 * 1024].hex())
    cases = {
        "vyx debase 64": [vyx, "-"], "python3 b64decode": [python, "-c"],
        "vyx debase 16": [vyx, "-"], "python3 bytes.fromhex": [python, "-c"],
    }
    scripts = {
        "vyx debase 64": 'Vyx []\ns: read %%%s t: now/precise b: debase s\n'
                         'print round/to (to float! difference now/precise t) * 1000 1\n' % b64,
        "vyx debase 16": 'Vyx []\ns: read %%%s t: now/precise b: debase/base s 16\n'
                         'print round/to (to float! difference now/precise t) * 1000 1\n' % hexa,
        "python3 b64decode": "import base64,time\ns=open(%r).read()\nt=time.perf_counter()\nb=base64.b64decode(s)\n"
                             "print(round((time.perf_counter()-t)*1000))" % b64,
        "python3 bytes.fromhex": "import time\ns=open(%r).read()\nt=time.perf_counter()\nb=bytes.fromhex(s)\n"
                                 "print(round((time.perf_counter()-t)*1000))" % hexa,
    }
    times = {k: [] for k in cases}
    for _ in range(rounds):
        for k in cases:
            if k.startswith("vyx"):
                script = os.path.join(tmp, "s.vyx")
                open(script, "w").write(scripts[k])
                out = subprocess.run([vyx, script], capture_output=True, text=True).stdout
            else:
                out = subprocess.run([python, "-c", scripts[k]], capture_output=True, text=True).stdout
            times[k].append(float(out))
    for k, v in times.items():
        print(f"{k:24} {statistics.median(v):7.0f} ms")
