#!/usr/bin/env python3
"""A GIF whose first frame claims more pixels than the decoder takes is
refused before any pixel is decoded: wall time and peak memory of vyx
decoding it, next to vyx decoding a small GIF and an empty script. The
files are made here with ImageMagick: three small frames, then the same
file with its screen and first frame claiming 20000 x 20000 pixels, and one
of 8 frames of 2000 x 2000 (only the first is decoded). Goal: refusal under
0.1 s and 64 MB.

usage: gif_refusal.py VYX [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

vyx = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
CONVERT = "convert-im6.q16"


def peak_and_time(script):
    times, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", vyx, script], capture_output=True)
        times.append(time.perf_counter() - start)
        peaks.append(int(r.stderr.decode().split()[-1]) / 1024)
    return statistics.median(times) * 1000, max(peaks), r.stdout.decode().strip()


with tempfile.TemporaryDirectory() as tmp:
    small = os.path.join(tmp, "small.gif")
    subprocess.run([CONVERT, "-size", "3x2", "xc:red", "xc:blue", "xc:lime", small], check=True)
    data = open(small, "rb").read()
    table = 3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0
    at = data.index(b"\x2c", 13 + table)
    big = bytearray(data)
    for offset in (6, at + 5):
        big[offset:offset + 4] = (20000).to_bytes(2, "little") * 2
    with open(os.path.join(tmp, "big.gif"), "wb") as f:
        f.write(big)
    frames = os.path.join(tmp, "frames.gif")
    subprocess.run([CONVERT, "-size", "2000x2000", *["plasma:"] * 8, frames], check=True)
    rows = [("empty script", ""),
            ("small GIF", "print length? decode read/binary %%%s" % small),
            ("20000x20000 GIF, refused", "print type? try [decode read/binary %%%s]" % os.path.join(tmp, "big.gif")),
            ("8 frames of 2000x2000 (%d KB)" % (os.path.getsize(frames) // 1024),
             "print length? decode read/binary %%%s" % frames)]
    print(f"{'case':36} {'median ms':>10} {'peak MB':>8}  output")
    for label, code in rows:
        script = os.path.join(tmp, "s.vyx")
        with open(script, "w") as f:
            f.write("Vyx []\ndecode: :system/codecs/gif/decode\n" + code + "\n")
        ms, mb, out = peak_and_time(script)
        print(f"{label:36} {ms:10.1f} {mb:8.1f}  {out}")
