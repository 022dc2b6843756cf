#!/usr/bin/env python3
"""The functions boot/startup_order.txt names lie side by side in the
executable's start-up code section, and the objects boot/startup_data.txt
names in the start-up sections of .rodata, .data and .bss. Fails when fewer
than nine in ten of either are there (renamed or gone since
scripts/startup-order wrote the lists, or the link no longer places them):
the lists are stale, and start-up touches more pages again without anything
else failing.

usage: startup_order.py VYX LIST [DATA_LIST]
"""
import subprocess
import sys


def names_in(listing):
    return [l.strip() for l in open(listing) if l.strip() and not l.startswith("#")]


def placed_in(vyx, sections, kinds):
    """The symbols of the nm kinds `kinds` that lie in any of `sections`."""
    ranges = []
    for line in subprocess.run(["readelf", "-SW", vyx], capture_output=True, text=True, check=True).stdout.splitlines():
        p = line.replace("[ ", "[").split()
        if len(p) > 5 and p[1] in sections:
            start = int(p[3], 16)
            ranges.append((start, start + int(p[5], 16)))
    if not ranges:
        sys.exit(f"FAIL: the executable has none of the sections {', '.join(sections)}")
    placed = set()
    for line in subprocess.run(["nm", vyx], capture_output=True, text=True, check=True).stdout.splitlines():
        p = line.split()
        if len(p) == 3 and p[1] in kinds and any(s <= int(p[0], 16) < e for s, e in ranges):
            placed.add(p[2])
    return placed


def check(what, names, placed, listing):
    missing = [n for n in names if n not in placed]
    print(f"{len(names) - len(missing)} of {len(names)} start-up {what} placed")
    if len(missing) * 10 > len(names):
        print("not placed:", *missing[:40], sep="\n  ")
        sys.exit(f"FAIL: {listing} is stale: run scripts/startup-order on a Release build")


vyx, listing = sys.argv[1:3]
check("functions", names_in(listing), placed_in(vyx, [".text.vyx_startup"], "tTwW"), listing)
if len(sys.argv) > 3:
    data = sys.argv[3]
    sections = [".rodata.vyx_startup", ".data.vyx_startup", ".bss.vyx_startup"]
    check("objects", names_in(data), placed_in(vyx, sections, "bBdDrR"), data)
