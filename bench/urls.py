#!/usr/bin/env python3
"""decode-url and encode-url against python3's urllib.parse on the same URLs.

10^5 generated URLs (http, https, ftp and mailto; some with user info, a
port, a query, a fragment and percent escapes) are read as lines. Vyx times
decode-url of each (keeping the objects), then encode-url of each object;
python times urlsplit with unquote of its netloc, path, query and fragment,
then urlunsplit of each result. Each side runs RUNS times and the best run
counts; the figures are microseconds per URL.

usage: bench/urls.py [--vyx PATH] [--runs RUNS] [--count N]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
from urllib.parse import unquote, urlsplit, urlunsplit

WORDS = "index docs guide api v1 v2 users items search img logo static files pub data report".split()


def make_urls(n, seed=2026):
    rng = random.Random(seed)
    urls = []
    for _ in range(n):
        scheme = rng.choice(["http", "https", "https", "ftp", "mailto"])
        if scheme == "mailto":
            urls.append("mailto:%s@example.org" % rng.choice(WORDS))
            continue
        text = scheme + "://"
        if rng.random() < 0.1:
            text += "user:pass@"
        text += "%s.example.%s" % (rng.choice(WORDS), rng.choice(["com", "org", "net"]))
        if rng.random() < 0.2:
            text += ":%d" % rng.randint(1, 65535)
        for _ in range(rng.randint(0, 4)):
            text += "/" + rng.choice(WORDS)
            if rng.random() < 0.1:
                text += "%20" + rng.choice(WORDS)
        if rng.random() < 0.5:
            text += "/" + rng.choice(WORDS) + rng.choice([".html", ".png", ".txt", ""])
        if rng.random() < 0.4:
            text += "?q=%s&page=%d" % (rng.choice(WORDS), rng.randint(1, 99))
        if rng.random() < 0.2:
            text += "#" + rng.choice(WORDS)
        urls.append(text)
    return urls


VYX_SCRIPT = """
urls: read/lines %%%s
best-decode: best-encode: none
loop %d [
    objects: make block! length? urls
    t: now/precise
    foreach u urls [append objects decode-url u]
    d: to float! difference now/precise t
    t: now/precise
    foreach o objects [encode-url o]
    e: to float! difference now/precise t
    best-decode: either best-decode [min best-decode d] [d]
    best-encode: either best-encode [min best-encode e] [e]
]
print [best-decode best-encode length? objects]
"""


def python_times(urls, runs):
    best_decode = best_encode = None
    for _ in range(runs):
        start = time.perf_counter()
        parts = []
        for u in urls:
            p = urlsplit(u)
            unquote(p.netloc), unquote(p.path), unquote(p.query), unquote(p.fragment)
            parts.append(p)
        d = time.perf_counter() - start
        start = time.perf_counter()
        for p in parts:
            urlunsplit(p)
        e = time.perf_counter() - start
        best_decode = d if best_decode is None else min(best_decode, d)
        best_encode = e if best_encode is None else min(best_encode, e)
    return best_decode, best_encode


def vyx_times(vyx, path, runs):
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write("Vyx []\n" + VYX_SCRIPT % (path, runs))
        script = f.name
    try:
        out = subprocess.run([vyx, script], capture_output=True, text=True)
    finally:
        os.unlink(script)
    words = out.stdout.split()
    if out.returncode != 0 or len(words) != 3:
        sys.exit("vyx failed:\n" + out.stdout[-800:] + out.stderr[-800:])
    return float(words[0]), float(words[1]), int(words[2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build-rel", "vyx"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--count", type=int, default=100000)
    args = ap.parse_args()
    urls = make_urls(args.count)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "urls.txt")
        with open(path, "w") as f:
            f.write("\n".join(urls) + "\n")
        vd, ve, decoded = vyx_times(args.vyx, path, args.runs)
    if decoded != len(urls):
        sys.exit("vyx decoded %d of %d URLs" % (decoded, len(urls)))
    pd, pe = python_times(urls, args.runs)
    n = len(urls) / 1e6
    print("%-8s %12s %12s %8s" % ("", "vyx us/URL", "python us/URL", "ratio"))
    print("%-8s %12.2f %12.2f %8.2f" % ("decode", vd / n, pd / n, vd / pd))
    print("%-8s %12.2f %12.2f %8.2f" % ("encode", ve / n, pe / n, ve / pe))


if __name__ == "__main__":
    main()
