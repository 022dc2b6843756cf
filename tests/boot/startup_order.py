#!/usr/bin/env python3
"""The functions boot/startup_order.txt names lie side by side in the
executable's start-up code section. Fails when fewer than nine in ten of them
are there (renamed or gone since scripts/startup-order wrote the list, or the
link no longer places them): the list is stale, and start-up touches more
pages of code again without anything else failing.

usage: startup_order.py VYX LIST
"""
import subprocess
import sys

vyx, listing = sys.argv[1:3]
names = [l.strip() for l in open(listing) if l.strip() and not l.startswith("#")]
start = end = None
for line in subprocess.run(["readelf", "-SW", vyx], capture_output=True, text=True, check=True).stdout.splitlines():
    p = line.replace("[ ", "[").split()
    if len(p) > 5 and p[1] == ".text.vyx_startup":
        start = int(p[3], 16)
        end = start + int(p[5], 16)
if start is None:
    sys.exit("FAIL: the executable has no start-up code section")
placed = set()
for line in subprocess.run(["nm", vyx], capture_output=True, text=True, check=True).stdout.splitlines():
    p = line.split()
    if len(p) == 3 and p[1] in "tTwW" and start <= int(p[0], 16) < end:
        placed.add(p[2])
missing = [n for n in names if n not in placed]
print(f"{len(names) - len(missing)} of {len(names)} start-up functions placed")
if len(missing) * 10 > len(names):
    print("not placed:", *missing[:40], sep="\n  ")
    sys.exit("FAIL: boot/startup_order.txt is stale: run scripts/startup-order on a Release build")
