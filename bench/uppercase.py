#!/usr/bin/env python3
"""`uppercase` of 100 MB of mixed text (ASCII words, Latin-1 and Greek
letters, a sharp s now and then) against python3's str.upper on the same
text, each timed inside its own process around the conversion alone,
interleaved over several rounds (median ms).

usage: uppercase.py VYX [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile

vyx = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"

with tempfile.TemporaryDirectory() as tmp:
    text = os.path.join(tmp, "mixed.txt")
    piece = "The quick brown fox jumps over the lazy dog; straße, café, naïve, ἀλφάβητο. "
    with open(text, "w", encoding="utf-8") as f:
        f.write(piece * (100_000_000 // len(piece.encode())))
    script = os.path.join(tmp, "up.vyx")
    with open(script, "w") as f:
        f.write('Vyx []\ns: read %' + text + '\nt: now/precise\nuppercase s\n'
                'print round/to (to float! difference now/precise t) * 1000 1\n')
    py = ("import time\ns = open(%r, encoding='utf-8').read()\nt = time.perf_counter()\nu = s.upper()\n"
          "print(round((time.perf_counter() - t) * 1000))" % text)
    times = {"vyx uppercase": [], "python3 str.upper": []}
    for _ in range(rounds):
        times["vyx uppercase"].append(float(subprocess.run([vyx, script], capture_output=True, text=True).stdout))
        times["python3 str.upper"].append(float(subprocess.run([python, "-c", py], capture_output=True,
                                                                text=True).stdout))
    print("100 MB of mixed text, median ms of %d rounds:" % rounds)
    for k, v in times.items():
        print(f"  {k:20} {statistics.median(v):8.0f}")
