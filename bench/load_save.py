#!/usr/bin/env python3
"""load and save against the natives under them, on 1, 4 and 16 MB sources of
mixed literals (integers, floats, strings, words, set-words, files, issues,
nested blocks): load against transcode of the same text and save none against
mold/only (and against to binary! mold/only, the bytes save hands back) of the
same block, so the library layer's share shows (the ratios are medians of
round-by-round ratios); save/as none 'vyxbin and
load/as back in MB/s; python3's json.dumps and json.loads of the same values
(words as strings) as the outside peer. Timed inside each process with the
rounds interleaved; medians.

usage: load_save.py VYX [ROUNDS]
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

vyx = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
SIZES = [1, 4, 16]

WORDS = "alpha beta gamma delta width height name value item list".split()


def item(rng, depth):
    """One literal as (Vyx text, python value)."""
    k = rng.randrange(10 if depth < 2 else 9)
    if k < 3:
        n = rng.randint(-10**6, 10**6)
        return str(n), n
    if k == 3:
        f = rng.randint(-10**5, 10**5) / 64
        return repr(f), f
    if k == 4:
        s = "".join(rng.choice("abcdefgh ijk-é") for _ in range(rng.randint(0, 12)))
        return '"' + s + '"', s
    if k == 5:
        w = rng.choice(WORDS)
        return w, w
    if k == 6:
        w = rng.choice(WORDS) + ":"
        return w, w
    if k == 7:
        f = "%" + rng.choice(WORDS) + "-" + str(rng.randrange(100)) + ".txt"
        return f, f
    if k == 8:
        i = "#" + rng.choice(WORDS) + str(rng.randrange(1000))
        return i, i
    parts = [item(rng, depth + 1) for _ in range(rng.randint(0, 6))]
    return "[" + " ".join(t for t, _ in parts) + "]", [v for _, v in parts]


def source(mb, seed):
    rng = random.Random(seed)
    text, values, size = [], [], 0
    while size < mb * 1024 * 1024:
        t, v = item(rng, 0)
        text.append(t)
        values.append(v)
        size += len(t.encode()) + 1
        if len(text) % 12 == 0:
            text[-1] += "\n"
    return " ".join(text), values


# Each figure starts from a collected heap, and every other round runs the
# jobs in reverse order, so no job pays more of the collections than another.
VYX_SCRIPT = """Vyx []
src: read %%%(path)s
blk: transcode src
bin: save/as none blk 'vyxbin
if any [blk <> load src blk <> load/as bin 'vyxbin] [print "differ 0 0"]
run: func [name code /local t] [r: none recycle t: dt code print [name to float! t length? r]]
jobs: [
    load [r: load src] transcode [r: transcode src]
    save [r: save none blk] mold [r: mold/only blk] mold-bytes [r: to binary! mold/only blk]
    vyxbin-encode [r: save/as none blk 'vyxbin] vyxbin-decode [load/as bin 'vyxbin r: bin]
]
back-jobs: copy []
foreach [name code] jobs [insert back-jobs reduce [name code]]
repeat i %(rounds)d [foreach [name code] either odd? i [jobs] [back-jobs] [run name code]]
"""


def vyx_figures(text):
    with tempfile.TemporaryDirectory(prefix="vyx-ls-bench-") as d:
        path = os.path.join(d, "src.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        script = os.path.join(d, "bench.vyx")
        with open(script, "w", encoding="utf-8") as f:
            f.write(VYX_SCRIPT % {"path": path, "rounds": rounds})
        out = subprocess.run([vyx, script], stdout=subprocess.PIPE, check=True, text=True).stdout
    figures = {}
    for line in out.split("\n"):
        if line:
            name, seconds, size = line.split()
            if name == "differ":
                sys.exit("load, transcode and the VYXBIN round trip disagree")
            figures.setdefault(name, []).append((float(seconds), int(size)))
    return figures


def median(figures, name):
    return statistics.median(s for s, _ in figures[name])


def ratio(figures, a, b):
    """The median of the round-by-round ratios: the two ran side by side."""
    return statistics.median(x / y for (x, _), (y, _) in zip(figures[a], figures[b]))


def json_figures(values):
    dumps, loads = [], []
    for _ in range(rounds):
        t = time.perf_counter()
        text = json.dumps(values, ensure_ascii=False)
        dumps.append(time.perf_counter() - t)
        t = time.perf_counter()
        json.loads(text)
        loads.append(time.perf_counter() - t)
    return statistics.median(dumps), statistics.median(loads), len(text.encode())


def main():
    print(f"{'source':>6} {'load':>8} {'transcode':>9} {'ratio':>6}   {'save':>8} {'mold/only':>9} {'ratio':>6}"
          f" {'+bytes':>8} {'ratio':>6}   {'vyxbin enc':>10} {'dec':>7}   {'json dumps':>10} {'loads':>7}")
    for mb in SIZES:
        text, values = source(mb, mb)
        size = len(text.encode())
        v = vyx_figures(text)
        dumps, loads, json_size = json_figures(values)
        ms = {k: median(v, k) * 1e3 for k in v}
        vsize = v["vyxbin-encode"][0][1]
        print(f"{mb:4d}MB {ms['load']:6.1f}ms {ms['transcode']:7.1f}ms {ratio(v, 'load', 'transcode'):6.3f}"
              f"   {ms['save']:6.1f}ms {ms['mold']:7.1f}ms {ratio(v, 'save', 'mold'):6.3f}"
              f" {ms['mold-bytes']:6.1f}ms {ratio(v, 'save', 'mold-bytes'):6.3f}"
              f"   {vsize / ms['vyxbin-encode'] / 1e3:7.1f}MB/s {vsize / ms['vyxbin-decode'] / 1e3:7.1f}"
              f"   {json_size / dumps / 1e6:7.1f}MB/s {json_size / loads / 1e6:7.1f}")
    print(f"(load and transcode read {size} bytes at 16 MB; MB/s of VYXBIN are of its encoded size, of JSON"
          " of the JSON text)")


if __name__ == "__main__":
    main()
