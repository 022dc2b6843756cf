#!/usr/bin/env python3
"""Sizes past 2^31 - 1, too expensive for the test suite (several GB of
memory): `to binary!` of a string whose UTF-8 passes the largest series
size must raise script/too-long (before, its length? was none), and a
binary! grown to that size must raise the no-memory error at the next
append rather than wrap. Prints each case's output and time.

usage: huge_sizes.py VYX
"""
import subprocess
import sys
import time

cases = [
    ("to binary! of 2.1 GB of UTF-8",
     's: append/dup copy "" "€" 716000000 e: try [to binary! s] print [length? s type? e e/id]',
     "716000000 error too-long"),
    ("a binary! past the largest size",
     'b: append/dup copy #{} #{00} 2147483647 e: try [append b #{00}] print [length? b type? e e/id]',
     "2147483647 error no-memory"),
]
failed = 0
for label, code, want in cases:
    with open("/tmp/huge_sizes.vyx", "w") as f:
        f.write("Vyx []\n" + code + "\n")
    start = time.perf_counter()
    r = subprocess.run([sys.argv[1], "/tmp/huge_sizes.vyx"], capture_output=True, text=True)
    got = (r.stdout + r.stderr).strip()
    ok = got == want
    failed += not ok
    print(f"{label}: {time.perf_counter() - start:.1f} s: {got}{'' if ok else '  (want ' + want + ')'}")
sys.exit(1 if failed else 0)
