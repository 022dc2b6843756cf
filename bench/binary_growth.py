#!/usr/bin/env python3
"""Appends to one binary! in 1 MB pieces up to 1.5 GiB and prints the time
each 128 MB took: with growth that doubles up to the largest series and no
further, the time per MB stays flat past 1 GiB (before, every append past it
copied the whole buffer).

usage: binary_growth.py VYX
"""
import subprocess
import sys

script = """Vyx []
piece: append/dup copy #{} #{AB} 1048576
b: make binary! 16
t: now/precise
repeat i 1536 [
    append b piece
    if i // 128 = 0 [
        print [i "MB" round/to (to float! difference now/precise t) * 1000 0.1 "ms"]
        t: now/precise
    ]
]
print length? b
"""
with open("/tmp/binary_growth.vyx", "w") as f:
    f.write(script)
r = subprocess.run([sys.argv[1], "/tmp/binary_growth.vyx"], capture_output=True, text=True)
print(r.stdout + r.stderr)
