#!/usr/bin/env python3
"""The library's text helpers against python3 on 1, 4 and 16 MB texts:
`replace/all` with a match every 10 characters, by a text of the same length
and of another length, against str.replace, and by a character set and a
parse rule, against re.sub; `split` at a comma every 10
characters against str.split; and `collect` of 0.25, 1 and 4 million `keep`s
against list.append. Each run times the operation alone inside its own
process; rounds are interleaved and the median is kept. Prints MB/s (or
millions of keeps a second), the growth of the time per 4x input (4.0 is
linear) and the ratio to python3. Results are checked against python3's by
their lengths.

usage: text_helpers.py VYX [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile

vyx = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
SIZES = [1, 4, 16]

CASES = {
    # name: (vyx operation on s, python operation on s, vyx size of result, python size of result)
    "replace/all same length": ('replace/all s "ab" "XY"', 'r = s.replace("ab", "XY")', "length? s", "len(r)"),
    "replace/all longer": ('replace/all s "ab" "xyz"', 'r = s.replace("ab", "xyz")', "length? s", "len(r)"),
    "replace/all shorter": ('replace/all s "ab" "-"', 'r = s.replace("ab", "-")', "length? s", "len(r)"),
    "replace/all by a character set": ('replace/all s charset ",;" "xyz"', 'r = re.sub("[,;]", "xyz", s)',
                                       "length? s", "len(r)"),
    "replace/all by a rule": ('replace/all s ["ab" | ";"] "-"', 'r = re.sub("ab|;", "-", s)', "length? s", "len(r)"),
    "split": ('r: split s ","', 'r = s.split(",")', "length? r", "len(r)"),
}


def timed_vyx(setup, op, size):
    script = ('Vyx []\n' + setup + '\nt: now/precise\n' + op + '\n'
              'e: to float! difference now/precise t\nprint [e * 1000 ' + size + ']\n')
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write(script)
    try:
        out = subprocess.run([vyx, f.name], capture_output=True, text=True).stdout.split()
    finally:
        os.unlink(f.name)
    return float(out[0]), int(out[1])


def timed_py(setup, op, size):
    code = setup + "\nimport time\nt = time.perf_counter()\n" + op + \
        "\nprint((time.perf_counter() - t) * 1000, " + size + ")"
    out = subprocess.run([python, "-c", code], capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def report(name, unit, amounts, vyx_ms, py_ms):
    print(name)
    prev = None
    for amount, v, p in zip(amounts, vyx_ms, py_ms):
        growth = "" if prev is None else "%5.2f" % (v / prev)
        print("  %6s %s  vyx %8.1f ms %8.1f %s/s  python3 %8.1f ms  ratio %5.2f  growth %s"
              % (amount, unit, v, amount / (v / 1000), unit, p, v / p if p else 0, growth))
        prev = v


with tempfile.TemporaryDirectory() as tmp:
    files = {}
    piece = "abcdefgh,;"  # one match of "ab" and one comma every 10 characters
    for mb in SIZES:
        path = os.path.join(tmp, "t%d.txt" % mb)
        with open(path, "w") as f:
            f.write(piece * (mb * 1_000_000 // len(piece)))
        files[mb] = path
    for name, (vop, pop, vsize, psize) in CASES.items():
        vyx_ms, py_ms = [], []
        for mb in SIZES:
            vs, ps = [], []
            for _ in range(rounds):
                v, vn = timed_vyx("s: read %" + files[mb], vop, vsize)
                p, pn = timed_py("import re\ns = open(%r).read()" % files[mb], pop, psize)
                if vn != pn:
                    sys.exit("%s on %d MB: vyx gives %d, python3 %d" % (name, mb, vn, pn))
                vs.append(v)
                ps.append(p)
            vyx_ms.append(statistics.median(vs))
            py_ms.append(statistics.median(ps))
        report(name + " (growth: time ratio per 4x input, 4.0 is linear)", "MB", SIZES, vyx_ms, py_ms)
    counts = [250_000, 1_000_000, 4_000_000]
    vyx_ms, py_ms = [], []
    for n in counts:
        vs, ps = [], []
        for _ in range(rounds):
            v, vn = timed_vyx("", "r: collect [repeat i %d [keep i]]" % n, "length? r")
            p, pn = timed_py("", "r = []\nfor i in range(1, %d):\n    r.append(i)" % (n + 1), "len(r)")
            if vn != pn:
                sys.exit("collect of %d: vyx gives %d, python3 %d" % (n, vn, pn))
            vs.append(v)
            ps.append(p)
        vyx_ms.append(statistics.median(vs))
        py_ms.append(statistics.median(ps))
    report("collect/keep against list.append (growth: time ratio per 4x, 4.0 is linear)", "M keeps",
           [c / 1e6 for c in counts], vyx_ms, py_ms)
