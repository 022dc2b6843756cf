#!/usr/bin/env python3
"""The preprocessor's walk and the script runner's overhead.

  walk        expand-directives over about 1 MB of generated code holding no
              directive: values walked per second (nested values counted),
              against transcode of the same text
  macros-10   the same code with 10 pattern macros registered (none matches:
              each position tries every rule)
  macros-100  the same with 100
  do-file     do of an empty script file against do of an empty block: the
              runner's own cost in us a call, against python3's
              exec(open(f).read()) of an empty file

Every figure is timed inside one process (`now/precise` around the work),
so start-up does not count; the cases run in turn, RUNS rounds, and the
median of each is given.

usage: bench/preprocess.py [--vyx PATH] [--runs RUNS]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1000 * 1000


def code_text():
    """About 1 MB of ordinary code: functions, objects, blocks and calls."""
    out, n = [], 0
    while sum(map(len, out)) < MB:
        out.append(f'f-{n}: func [a [integer!] b /local t] [t: either a > b [a - b] [b - a] print ["r" t {n}]]\n'
                   f'o-{n}: make object! [name: "o{n}" items: [{n} {n}.5 #"x" w-{n} (1 + {n})] m: does [name]]\n')
        n += 1
    return "".join(out)


def script(code_file, macros):
    # The macros are registered at run time: a directive written in the
    # script would be carried out when the script itself is preprocessed.
    return f"""Vyx []
rules: copy []
repeat i {macros} [
    append rules reduce [to issue! "macro" reduce [to lit-word! rejoin ["no-such-word-" i]] 'func [s e] [[]]]
]
deep: func [b /local n] [n: 0 foreach v b [n: n + 1 if any-block? :v [n: n + deep v]] n]
text: read %{code_file}
t0: now/precise transcode text t-lex: difference now/precise t0
code: transcode text
n: deep code
expand-directives/clean rules
t0: now/precise expand-directives code t-walk: difference now/precise t0
print [n to float! t-lex to float! t-walk]
"""


def run(vyx, source):
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write(source)
        path = f.name
    try:
        p = subprocess.run([vyx, path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    if p.returncode != 0 or not p.stdout.strip():
        sys.exit(f"vyx failed:\n{p.stdout}{p.stderr}")
    return p.stdout.split()


def do_file_cost(vyx, tmp, runs):
    empty = os.path.join(tmp, "empty.vyx")
    with open(empty, "w") as f:
        f.write("Vyx []\n")
    n = 2000
    source = f"""Vyx []
f: %{empty} b: []
t0: now/precise loop {n} [do f] t-file: difference now/precise t0
t0: now/precise loop {n} [do b] t-block: difference now/precise t0
print [to float! t-file to float! t-block]
"""
    empty_py = os.path.join(tmp, "empty.py")
    open(empty_py, "w").close()
    files, blocks, pys = [], [], []
    for _ in range(runs):
        a, b = map(float, run(vyx, source))
        files.append(a / n * 1e6)
        blocks.append(b / n * 1e6)
        t0 = time.perf_counter()
        for _ in range(n):
            exec(open(empty_py).read())
        pys.append((time.perf_counter() - t0) / n * 1e6)
    return statistics.median(files), statistics.median(blocks), statistics.median(pys)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build-rel", "vyx"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        code_file = os.path.join(tmp, "code.vyx")
        with open(code_file, "w") as f:
            f.write(code_text())
        print(f"{'case':<12}{'values':>10}{'Mvalues/s':>12}{'transcode Mvalues/s':>22}{'walk/transcode':>16}")
        cases = [("walk", 0), ("macros-10", 10), ("macros-100", 100)]
        # The cases in turn, round after round: a drift of the machine's speed
        # touches all alike.
        results = {name: [] for name, _ in cases}
        for _ in range(args.runs):
            for name, macros in cases:
                results[name].append(run(args.vyx, script(code_file, macros)))
        for name, _ in cases:
            rows = results[name]
            n = int(rows[0][0])
            lex = statistics.median(float(r[1]) for r in rows)
            walk = statistics.median(float(r[2]) for r in rows)
            print(f"{name:<12}{n:>10}{n / walk / 1e6:>12.2f}{n / lex / 1e6:>22.2f}{walk / lex:>16.1f}")
        try:
            file_us, block_us, py_us = do_file_cost(args.vyx, tmp, args.runs)
            print(f"do of an empty script {file_us:.1f} us, of an empty block {block_us:.2f} us, "
                  f"runner overhead {file_us - block_us:.1f} us; python3 exec(open(f).read()) {py_us:.1f} us")
        except SystemExit as e:
            print(f"do-file: skipped ({str(e).splitlines()[0]})")


if __name__ == "__main__":
    main()
