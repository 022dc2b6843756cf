#!/usr/bin/env python3
"""The CSV codec against python3's csv module (C-accelerated) on 1, 4 and
16 MB texts of 10 columns, a fifth of the fields quoted and holding commas,
quotes and line feeds:

  load-csv                      against list(csv.reader(...))
  load-csv/header/as-records    against list(csv.DictReader(...))
  to-csv of the records read    against csv.writer into a StringIO
  parse floor                   the CSV-like grammar of bench/parse.py over
                                the same text (copy of each run between
                                commas and line feeds, no actions), against
                                re.findall: what any parse-based reader costs

Each run times the operation alone inside its own process; rounds are
interleaved and the median is kept. Prints MB/s of CSV text, the growth of
the time per 4x input (4.0 is linear) and the ratio to python3. Record
counts are checked against python3's.

usage: csv.py VYX [ROUNDS] [SIZES...]   (sizes in MB, default 1 4 16)
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile

vyx = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
SIZES = [int(a) for a in sys.argv[3:]] or [1, 4, 16]
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"

PY_READ = "import csv, io\ns = open(%r, newline='').read()\n"
CASES = {
    # name: (vyx setup, vyx operation, vyx count, python setup, python operation, python count)
    "load-csv": ("", "r: load-csv s", "length? r",
                 "", "r = list(csv.reader(io.StringIO(s, newline='')))", "len(r)"),
    "load-csv/header/as-records": ("", "r: load-csv/header/as-records s", "length? r",
                                   "", "r = list(csv.DictReader(io.StringIO(s, newline='')))", "len(r)"),
    "to-csv": ("d: load-csv s", "r: to-csv d", "length? d",
               "d = list(csv.reader(io.StringIO(s, newline='')))",
               "w = io.StringIO()\ncsv.writer(w, lineterminator='\\n').writerows(d)\nr = w.getvalue()", "len(d)"),
    "parse floor": ('field-char: complement charset ",^/"',
                    'n: 0 parse s [any [copy f any field-char [#"," | #"^/"] (n: n + 1)]]', "n",
                    "import re", "r = re.findall(r'([^,\\n]*)[,\\n]', s)", "len(r)"),
}


def make_text(path, size, rng):
    words = ["alpha", "beta", "12", "3.25", "gamma delta", "x", "2026-12-13", "", "omega", "907"]
    inner = ['a, b', 'say "hi"', 'line one\nline two', '"', ',', 'c,"d"\ne']
    out, written = [], 0
    header = ",".join("col%d" % i for i in range(10)) + "\n"
    out.append(header)
    written += len(header)
    while written < size:
        fields = []
        for _ in range(10):
            if rng.random() < 0.2:
                fields.append('"' + rng.choice(inner).replace('"', '""') + '"')
            else:
                fields.append(rng.choice(words))
        row = ",".join(fields) + "\n"
        out.append(row)
        written += len(row)
    with open(path, "w", newline="") as f:
        f.write("".join(out))


def run(cmd, code):
    out = subprocess.run(cmd, input=code, capture_output=True, text=True)
    words = out.stdout.split()
    if out.returncode != 0 or len(words) < 2:
        sys.exit("failed:\n" + code + "\n" + out.stdout[-500:] + out.stderr[-500:])
    return float(words[-2]), int(words[-1])


def timed_vyx(path, setup, op, count):
    script = ('Vyx []\ns: to string! read/binary %' + path + '\n' + setup + '\nt: now/precise\n' + op + '\n'
              'e: to float! difference now/precise t\nprint [e * 1000 ' + count + ']\n')
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write(script)
    try:
        return run([vyx, f.name], "")
    finally:
        os.unlink(f.name)


def timed_py(path, setup, op, count):
    code = (PY_READ % path) + setup + "\nimport time\nt = time.perf_counter()\n" + op + \
        "\nprint((time.perf_counter() - t) * 1000, " + count + ")"
    return run([python, "-c", code], "")


with tempfile.TemporaryDirectory() as tmp:
    rng = random.Random(66)
    files = {}
    for mb in SIZES:
        files[mb] = os.path.join(tmp, "t%d.csv" % mb)
        make_text(files[mb], mb * 1_000_000, rng)
    for name, (vsetup, vop, vcount, psetup, pop, pcount) in CASES.items():
        print(name + " (growth: time ratio per 4x input, 4.0 is linear)")
        prev = None
        for mb in SIZES:
            vs, ps = [], []
            for _ in range(rounds):
                v, vn = timed_vyx(files[mb], vsetup, vop, vcount)
                p, pn = timed_py(files[mb], psetup, pop, pcount)
                if vn != pn:
                    sys.exit("%s on %d MB: vyx counts %d, python3 %d" % (name, mb, vn, pn))
                vs.append(v)
                ps.append(p)
            v, p = statistics.median(vs), statistics.median(ps)
            growth = "" if prev is None else "%5.2f" % (v / prev)
            print("  %3d MB  vyx %9.1f ms %7.2f MB/s  python3 %8.1f ms %7.2f MB/s  ratio %6.2f  growth %s"
                  % (mb, v, mb / (v / 1000), p, mb / (p / 1000), v / p, growth))
            prev = v
