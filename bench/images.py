#!/usr/bin/env python3
"""Times image work through the vyx executable and the same work in ImageMagick
on one thread: PNG and JPEG decoding and encoding of one 1000x1000 photo-like
image (the same files for both), a 4000x3000 PNG decoded and encoded again,
foreach over a 1000x1000 image and 10^6 pokes. The vyx figures are the run
time of a script doing the work N times, less that of the same script doing it
0 times (start-up and set-up); ImageMagick's are its command's time less that
of a command with nothing to do. Each is given as wall time and as CPU time
(user and system), the latter steadier on a machine others share. The sizes of
the PNGs each writes follow the times. Codec and scaling speed below the
language: bench_images (a build with -DVYX_BENCH=ON).

usage: images.py VYX [RUNS]
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

vyx = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
CONVERT = "convert-im6.q16"
# vyx encodes and decodes on one thread; so does ImageMagick here.
os.environ["MAGICK_THREAD_LIMIT"] = "1"


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd):
    """(wall seconds, CPU seconds) of one run."""
    c, t = cpu_of_children(), time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t, cpu_of_children() - c


def median(cmd):
    times = [timed(cmd) for _ in range(runs)]
    return statistics.median(w for w, _ in times), statistics.median(c for _, c in times)


def less(a, b, n=1):
    return tuple((x - y) / n for x, y in zip(a, b))


def vyx_cost(tmp, setup, work, n):
    """Seconds per repetition of `work` after `setup`."""
    def script(k):
        path = os.path.join(tmp, "b%d.vyx" % k)
        with open(path, "w") as f:
            f.write("Vyx []\n%s\nloop %d [%s]\n" % (setup, k, work))
        return [vyx, path]
    full, empty = script(n), script(0)
    return less(median(full), median(empty), n)


def magick_cost(args, n=1):
    base = median([CONVERT, "-size", "1x1", "xc:white", "null:"])
    return less(median([CONVERT, *args]), base, n)


with tempfile.TemporaryDirectory() as tmp:
    png, jpg = os.path.join(tmp, "photo.png"), os.path.join(tmp, "photo.jpg")
    raw = os.path.join(tmp, "photo.rgba")
    subprocess.run([CONVERT, "-size", "1000x1000", "-seed", "27", "plasma:fractal", "-blur", "0x2",
                    "-alpha", "off", "PNG24:" + png], check=True)
    subprocess.run([CONVERT, png, "-quality", "90", jpg], check=True)
    subprocess.run([CONVERT, png, "-depth", "8", "rgba:" + raw], check=True)
    big = os.path.join(tmp, "big.png")
    subprocess.run([CONVERT, "-size", "4000x3000", "-seed", "27", "plasma:fractal", "-blur", "0x2",
                    "-alpha", "off", "PNG24:" + big], check=True)
    rows = []
    load = "png-img: system/codecs/png/decode %%%s jpg-img: system/codecs/jpeg/decode %%%s" % (png, jpg)
    rows.append(("PNG decode 1000x1000",
                 vyx_cost(tmp, load, "system/codecs/png/decode %%%s" % png, 5),
                 magick_cost([png, "rgba:/dev/null"])))
    rows.append(("PNG encode 1000x1000",
                 vyx_cost(tmp, load, "system/codecs/png/encode png-img none", 5),
                 magick_cost(["-size", "1000x1000", "-depth", "8", "rgba:" + raw, "PNG32:/dev/null"])))
    rows.append(("JPEG decode 1000x1000",
                 vyx_cost(tmp, load, "system/codecs/jpeg/decode %%%s" % jpg, 5),
                 magick_cost([jpg, "rgba:/dev/null"])))
    rows.append(("JPEG encode 1000x1000",
                 vyx_cost(tmp, load, "system/codecs/jpeg/encode jpg-img none", 40),
                 magick_cost(["-size", "1000x1000", "-depth", "8", "rgba:" + raw, "-quality", "90",
                              "JPEG:/dev/null"])))
    rows.append(("PNG decode+encode 4000x3000",
                 vyx_cost(tmp, "", "system/codecs/png/encode system/codecs/png/decode %%%s none" % big, 2),
                 magick_cost([big, "PNG24:/dev/null"])))
    rows.append(("foreach over 1000x1000",
                 vyx_cost(tmp, "i: make image! 1000x1000 n: 0", "foreach p i [n: n + 1]", 3), None))
    rows.append(("10^6 pokes",
                 vyx_cost(tmp, "i: make image! 1000x1000 c: 1.2.3", "repeat k 1000000 [poke i k c]", 3),
                 None))
    print("%-28s %21s %21s %13s" % ("", "vyx ms", "ImageMagick ms", "ratio"))
    print("%-28s %10s %10s %10s %10s %6s %6s" % ("work", "wall", "cpu", "wall", "cpu", "wall", "cpu"))
    for name, v, m in rows:
        if m is None:
            print("%-28s %10.1f %10.1f %10s %10s %6s %6s" % (name, v[0] * 1000, v[1] * 1000, "-", "-", "-", "-"))
        else:
            ratios = [a / b if b > 0 else float("nan") for a, b in zip(v, m)]
            print("%-28s %10.1f %10.1f %10.1f %10.1f %6.2f %6.2f" % (name, v[0] * 1000, v[1] * 1000, m[0] * 1000,
                                                                    m[1] * 1000, *ratios))
    print("%-28s %12s %14s" % ("PNG size", "vyx bytes", "ImageMagick"))
    for name, src in (("1000x1000", png), ("4000x3000", big)):
        mine, theirs = os.path.join(tmp, "mine.png"), os.path.join(tmp, "theirs.png")
        with open(os.path.join(tmp, "w.vyx"), "w") as f:
            f.write("Vyx []\nwrite %%%s system/codecs/png/encode system/codecs/png/decode %%%s none\n" % (mine, src))
        subprocess.run([vyx, os.path.join(tmp, "w.vyx")], check=True)
        subprocess.run([CONVERT, src, "PNG24:" + theirs], check=True)
        print("%-28s %12d %14d" % (name, os.path.getsize(mine), os.path.getsize(theirs)))
