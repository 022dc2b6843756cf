#!/usr/bin/env python3
"""The library functions that carry compiled bodies, each against its python3
peer on the same input, at three input sizes:

  load-json, to-json      json.loads, json.dumps (compact, not ASCII-only) on
                          documents of about 4, 8 and 16 MB, and on a
                          30-byte document called 10^4, 3x10^4 and 10^5 times
  load-csv, to-csv        list(csv.reader()), csv.writer on 1, 4 and 16 MB
  replace/all             str.replace on 1, 4 and 16 MB, a match every 10
                          characters
  split                   str.split on the same texts
  rejoin                  "".join of ["key-", str(i), "-", "value"], 10^5,
                          3x10^5 and 10^6 times
  sum, average            sum() (and sum()/len()) of 2.5x10^5, 10^6 and 4x10^6
                          integers
  decode-url              urlsplit and unquote of the netloc, path, query and
                          fragment, 10^4, 3x10^4 and 10^5 URLs
  attempt                 try/except around an assignment, 10^5, 10^6 and
                          3x10^6 times
  attempt add             the same around an addition (a block that runs
                          nothing that can fail: attempt needs no trap)
  attempt pick            the same around b[0] (pick b 1: a pick of a block
                          at an integer cannot fail and is made without its
                          frame, so attempt needs no trap either)
  attempt poke            the same around b[0] = 1 (poke b 1 1: an action that
                          may raise, so attempt sets its trap; nothing raises)
  attempt error           the same around a division by zero that raises,
                          10^4, 3x10^4 and 10^5 times
  attempt pick none       the same around None[0] (pick none 1: the argument
                          check raises)
  attempt cause-error     the same around a call of a function that raises
                          (cause-error; raise ValueError)

Each figure is the operation alone, timed inside its own process (start-up
and the making of the input left out); rounds alternate between the two and
the shortest time of each is kept (on a loaded machine the median drifts with
the load, the shortest much less). Printed per case and size: both times, the ratio
vyx/python3 and the growth of vyx's time from the size before divided by
the growth of the size (1.0 is linear). The vyx side runs with the environment it is given, so
VYX_COMPILED=0 times the interpreted bodies of the same executable.

usage: compiled_bodies.py VYX [ROUNDS] [CASE...]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from json_codec import document  # noqa: E402
from timing import vyx_figure  # noqa: E402
from urls import make_urls  # noqa: E402

python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
SMALL_JSON = '{"id":7,"name":"ab","ok":true}'

# name: (sizes, input maker, vyx setup, vyx operation, python setup, python operation)
# An input maker writes the case's input file for a size; the setups read
# it (vyx: `path`, python: `path`) and `n` is the size.
CASES = {}


def case(name, sizes, make, vyx_setup, vyx_op, py_setup, py_op):
    CASES[name] = (sizes, make, vyx_setup, vyx_op, py_setup, py_op)


def json_doc(path, mb):
    with open(path, "w", encoding="utf-8") as f:
        f.write(document(mb))


def csv_text(path, mb):
    rng = random.Random(66)
    words = ["alpha", "beta", "12", "3.25", "gamma delta", "x", "2026-12-13", "", "omega", "907"]
    inner = ['a, b', 'say "hi"', 'line one\nline two', '"', ',', 'c,"d"\ne']
    out, written = [], 0
    while written < mb * 1_000_000:
        fields = ['"' + rng.choice(inner).replace('"', '""') + '"' if rng.random() < 0.2 else rng.choice(words)
                  for _ in range(10)]
        row = ",".join(fields) + "\n"
        out.append(row)
        written += len(row)
    with open(path, "w", newline="") as f:
        f.write("".join(out))


def plain_text(path, mb):
    rng = random.Random(67)
    pieces = []
    size = 0
    while size < mb * 1_000_000:
        piece = "".join(rng.choice("cdefgh ,") for _ in range(8)) + "ab"
        pieces.append(piece)
        size += len(piece)
    with open(path, "w") as f:
        f.write("".join(pieces))


def url_lines(path, n):
    with open(path, "w") as f:
        f.write("\n".join(make_urls(n)) + "\n")


def nothing(path, n):
    pass


def small_json(path, n):
    with open(path, "w") as f:
        f.write(SMALL_JSON)


READ_TEXT = "s: to string! read/binary to file! path"
PY_TEXT = "s = open(path, encoding='utf-8', newline='').read()"

case("load-json", [4, 8, 16], json_doc, READ_TEXT, "v: load-json s",
     "import json\n" + PY_TEXT, "v = json.loads(s)")
case("to-json", [4, 8, 16], json_doc, READ_TEXT + "\nv: load-json s", "r: to-json v",
     "import json\n" + PY_TEXT + "\nv = json.loads(s)", "r = json.dumps(v, ensure_ascii=False, separators=(',', ':'))")
case("load-json small", [10_000, 30_000, 100_000], small_json, READ_TEXT, "loop n [load-json s]",
     "import json\n" + PY_TEXT, "for _ in range(n): json.loads(s)")
case("to-json small", [10_000, 30_000, 100_000], small_json, READ_TEXT + "\nv: load-json s", "loop n [to-json v]",
     "import json\n" + PY_TEXT + "\nv = json.loads(s)",
     "for _ in range(n): json.dumps(v, ensure_ascii=False, separators=(',', ':'))")
case("load-csv", [1, 4, 16], csv_text, READ_TEXT, "r: load-csv s",
     "import csv, io\n" + PY_TEXT, "r = list(csv.reader(io.StringIO(s, newline='')))")
case("to-csv", [1, 4, 16], csv_text, READ_TEXT + "\nd: load-csv s", "r: to-csv d",
     "import csv, io\n" + PY_TEXT + "\nd = list(csv.reader(io.StringIO(s, newline='')))",
     "w = io.StringIO()\ncsv.writer(w, lineterminator='\\n').writerows(d)\nr = w.getvalue()")
case("replace/all", [1, 4, 16], plain_text, READ_TEXT, 'replace/all s "ab" "xyz"',
     PY_TEXT, 'r = s.replace("ab", "xyz")')
case("split", [1, 4, 16], plain_text, READ_TEXT, 'r: split s ","', PY_TEXT, 'r = s.split(",")')
case("rejoin", [100_000, 300_000, 1_000_000], nothing, "", 'repeat i n [rejoin ["key-" i "-" "value"]]',
     "", 'for i in range(n): "".join(["key-", str(i), "-", "value"])')
case("sum", [250_000, 1_000_000, 4_000_000], nothing, "b: make block! n repeat i n [append b i // 1000]",
     "sum b", "b = [i % 1000 for i in range(1, n + 1)]", "sum(b)")
case("average", [250_000, 1_000_000, 4_000_000], nothing, "b: make block! n repeat i n [append b i // 1000]",
     "average b", "b = [i % 1000 for i in range(1, n + 1)]", "sum(b) / len(b)")
case("decode-url", [10_000, 30_000, 100_000], url_lines, "urls: read/lines to file! path",
     "foreach u urls [decode-url u]",
     "from urllib.parse import urlsplit, unquote\nurls = open(path).read().split()",
     "for u in urls:\n    p = urlsplit(u)\n    unquote(p.netloc), unquote(p.path), unquote(p.query), unquote(p.fragment)")
case("attempt", [100_000, 1_000_000, 3_000_000], nothing, "x: 1", "loop n [attempt [x]]",
     "x = 1", "for _ in range(n):\n    try:\n        y = x\n    except Exception:\n        y = None")
case("attempt add", [100_000, 1_000_000, 3_000_000], nothing, "x: 1", "loop n [attempt [x + 1]]",
     "x = 1", "for _ in range(n):\n    try:\n        y = x + 1\n    except Exception:\n        y = None")
case("attempt pick", [100_000, 1_000_000, 3_000_000], nothing, "b: [1 2]", "loop n [attempt [pick b 1]]",
     "b = [1, 2]", "for _ in range(n):\n    try:\n        y = b[0]\n    except Exception:\n        y = None")
case("attempt poke", [100_000, 1_000_000, 3_000_000], nothing, "b: [1 2]", "loop n [attempt [poke b 1 1]]",
     "b = [1, 2]", "for _ in range(n):\n    try:\n        b[0] = 1\n    except Exception:\n        y = None")
case("attempt error", [10_000, 30_000, 100_000], nothing, "x: 1", "loop n [attempt [x / 0]]",
     "x = 1", "for _ in range(n):\n    try:\n        y = x / 0\n    except Exception:\n        y = None")
case("attempt pick none", [10_000, 30_000, 100_000], nothing, "", "loop n [attempt [pick none 1]]",
     "b = None", "for _ in range(n):\n    try:\n        y = b[0]\n    except Exception:\n        y = None")
case("attempt cause-error", [10_000, 30_000, 100_000], nothing, "f: does [cause-error 'user 'message [\"boom\"]]",
     "loop n [attempt [f]]", "def f():\n    raise ValueError('boom')",
     "for _ in range(n):\n    try:\n        y = f()\n    except Exception:\n        y = None")


def timed_vyx(vyx, path, n, setup, op):
    return vyx_figure(vyx, "path: %s\nn: %d\n%s\nrecycle\nt: now/precise\n%s\n"
                           "print 1000 * to float! difference now/precise t\n" % (json.dumps(path), n, setup, op))


def timed_py(path, n, setup, op):
    code = "path = %r\nn = %d\n%s\nimport time\nt = time.perf_counter()\n%s\nprint((time.perf_counter() - t) * 1000)\n" % (
        path, n, setup, op)
    out = subprocess.run([python, "-c", code], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("python3 failed:\n" + code + out.stderr[-800:])
    return float(out.stdout.split()[-1])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vyx = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    chosen = sys.argv[3:] or list(CASES)
    print("%-16s %9s %11s %11s %7s %7s" % ("case", "size", "vyx ms", "python3 ms", "ratio", "growth"))
    with tempfile.TemporaryDirectory() as tmp:
        for name in chosen:
            sizes, make, vsetup, vop, psetup, pop = CASES[name]
            prev = None
            for n in sizes:
                path = os.path.join(tmp, "input-%d" % n)
                make(path, n)
                vs, ps = [], []
                for _ in range(rounds):
                    vs.append(timed_vyx(vyx, path, n, vsetup, vop))
                    ps.append(timed_py(path, n, psetup, pop))
                v, p = min(vs), min(ps)
                growth = "" if prev is None else "%7.2f" % (v / prev[1] / (n / prev[0]))
                print("%-16s %9d %11.2f %11.2f %7.2f %s" % (name, n, v, p, v / p, growth), flush=True)
                prev = (n, v)


if __name__ == "__main__":
    main()
