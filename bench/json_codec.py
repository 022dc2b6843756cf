#!/usr/bin/env python3
"""The JSON codec against python3's json (C-accelerated) on the same text in
memory: load-json, to-json and to-json/pretty "  " against json.loads,
json.dumps(ensure_ascii=False, separators=(',', ':')) and json.dumps(indent=2)
on generated documents of about 1, 4 and 16 MB (an array of records: names,
strings with escapes and non-ASCII, integers, floats, flags, nested lists
and objects). Each figure is the best of RUNS in-process timings; MB/s counts
the document's UTF-8 bytes for all three operations. Printed: MB/s of both,
the ratio python/vyx, and each one's time growth per 4x input (4.0 is
linear).

usage: json_codec.py VYX [RUNS]
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

from timing import best_of  # noqa: E402

WORDS = ["alpha", "beta", "gamma", "delta", "naïve", "café", "東京", "Zürich", "smile 😀", "tab\there",
         "quote \"q\"", "back\\slash", "line\nbreak", "path/to/x", "ctl\x01"]


def record(rng, n):
    return {
        "id": n,
        "name": "user-%d" % n,
        "email": "user%d@example.org" % n,
        "active": rng.random() < 0.5,
        "score": round(rng.uniform(-1000, 1000), 3),
        "ratio": rng.random() * 10 ** rng.randint(-8, 8),
        "count": rng.randint(-2 ** 31, 2 ** 31 - 1),
        "note": " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 8))),
        "tags": [rng.choice(WORDS) for _ in range(rng.randint(0, 4))],
        "address": {"city": rng.choice(WORDS), "zip": "%05d" % rng.randint(0, 99999), "geo": [rng.random(), rng.random()]},
        "parent": None if n % 3 else n - 1,
    }


def document(megabytes, seed=65):
    rng = random.Random(seed)
    records, size, n = [], 0, 0
    while size < megabytes * 1_000_000:
        r = record(rng, n)
        records.append(r)
        size += len(json.dumps(r, ensure_ascii=False).encode()) + 2
        n += 1
    return json.dumps(records, ensure_ascii=False, indent=1)


VYX_SCRIPT = """Vyx []
text: read to file! last system/options/args
best: func [code /local t least] [
    least: none
    loop %d [
        recycle
        t: to float! dt code
        if any [none? least t < least] [least: t]
    ]
    least
]
print best [v: load-json text]
print best [to-json v]
print best [to-json/pretty v "  "]
"""


def main():
    vyx = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "bench.vyx")
        with open(script, "w") as f:
            f.write(VYX_SCRIPT % runs)
        for mb in (1, 4, 16):
            text = document(mb)
            path = os.path.join(tmp, "doc-%d.json" % mb)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            size = len(text.encode()) / 1e6
            obj = json.loads(text)
            py = [best_of(lambda: json.loads(text), runs),
                  best_of(lambda: json.dumps(obj, ensure_ascii=False, separators=(",", ":")), runs),
                  best_of(lambda: json.dumps(obj, ensure_ascii=False, indent=2), runs)]
            out = subprocess.run([vyx, script, path], stdout=subprocess.PIPE, check=True).stdout.decode().split()
            vx = [float(x) for x in out[:3]]
            rows.append((mb, size, vx, py))
    print("%-16s %6s %10s %10s %8s %8s %8s" % ("operation", "MB", "vyx MB/s", "py MB/s", "py/vyx", "vyx x4", "py x4"))
    for i, name in enumerate(["load-json", "to-json", "to-json/pretty"]):
        last = None
        for mb, size, vx, py in rows:
            grow = ("%8.2f %8.2f" % (vx[i] / last[0], py[i] / last[1])) if last else "%8s %8s" % ("", "")
            print("%-16s %6.1f %10.2f %10.1f %8.1f %s" % (name, size, size / vx[i], size / py[i], vx[i] / py[i], grow))
            last = (vx[i], py[i])


if __name__ == "__main__":
    main()
