#!/usr/bin/env python3
"""`view` of 100 faces to its first frame, as CPU time: a block of 100 texts
(ten to a line) laid out and shown with view/no-wait on a pty (the first frame
written), then unview.

Two figures, each paired against a baseline binary (--vs) when one is given:
  in-process   now/precise around layout + view/no-wait (the frame written),
               best of RUNS in one process
  rusage       user+sys of a whole process that views (ten times over, the
               first view included) then quits, less the same process
               without the views (start-up and the spec's making), a tenth
               of it, median of RUNS interleaved pairs (the kernel counts
               CPU time by ticks: one view alone is below its grain)
With --callgrind, the instructions of layout + view/no-wait + unview of the
100 faces (a run with the view less one without, on a pty).

Figures (Release, load 21-28 on 8 cores): in-process 3.3-4.0 ms against
4.3-6.6 ms for the build before this file; callgrind 29.1 M instructions
against 33.2 M. The in-process best and the instructions agree (about 8
instructions a nanosecond); the rusage medians move by a tick's worth from
run to run under that load. After layout's per-face helpers took compiled
bodies (load 8-11): in-process 2.3 ms against 4.4 ms, callgrind 22.6 M
against 29.1 M, rusage ratio 0.82.

usage: bench/view_first_frame.py [--vyx PATH] [--vs BASELINE] [--runs RUNS] [--callgrind]
"""
import argparse
import os
import pty
import re
import statistics
import subprocess
import sys
import tempfile

from pty_read import read_for

SPEC = """spec: copy []
repeat i 100 [append spec reduce ['text 6x1 form i]  if i // 10 = 0 [append spec 'return]]
"""

IN_PROCESS = """Vyx []
{spec}
best: none
loop {runs} [
    t0: now/precise
    w: layout spec
    view/no-wait w
    t: 1000 * to float! difference now/precise t0
    unview
    best: either best [min best t] [t]
]
print ["MS" best]
"""

ONCE = """Vyx []
{spec}
if {view} [loop 10 [w: layout spec  view/no-wait w  unview]]
"""


def on_pty(argv):
    """Runs argv on a pty; its output, and its user+sys seconds."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execvp(argv[0], argv)
    out = read_for(fd, 120)
    _, _, usage = os.wait4(pid, 0)
    os.close(fd)
    return out.decode("utf-8", "replace"), usage.ru_utime + usage.ru_stime


def script(text):
    f = tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False)
    f.write(text)
    f.close()
    return f.name


def in_process_ms(vyx, path):
    out, _ = on_pty([vyx, path])
    m = re.search(r"MS ([0-9.e+-]+)", out)
    if not m:
        sys.exit("no figure from %s:\n%s" % (vyx, out[-500:]))
    return float(m.group(1))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(here, "..", "build-rel", "vyx"))
    ap.add_argument("--vs", help="a baseline vyx, measured interleaved with --vyx")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--callgrind", action="store_true")
    a = ap.parse_args()
    binaries = [("vyx", a.vyx)] + ([("baseline", a.vs)] if a.vs else [])
    inproc = script(IN_PROCESS.format(spec=SPEC, runs=a.runs))
    with_view = script(ONCE.format(spec=SPEC, view="true"))
    once = script(ONCE.format(spec=SPEC, view="true").replace("loop 10", "loop 1"))
    without = script(ONCE.format(spec=SPEC, view="false"))
    try:
        for name, vyx in binaries:
            print(f"{name:>9} in-process best of {a.runs}: {in_process_ms(vyx, inproc):.2f} ms")
        spent = {name: [] for name, _ in binaries}
        for _ in range(a.runs):
            for name, vyx in binaries:
                _, t1 = on_pty([vyx, with_view])
                _, t0 = on_pty([vyx, without])
                spent[name].append((t1 - t0) * 100)
        for name, _ in binaries:
            print(f"{name:>9} rusage user+sys a view, median of {a.runs}: "
                  f"{statistics.median(spent[name]):.2f} ms")
        if a.vs:
            ratios = [x / y for x, y in zip(spent["vyx"], spent["baseline"]) if y > 0]
            print(f"rusage ratio vyx/baseline (median of pairs): {statistics.median(ratios):.2f}")
        if a.callgrind:
            for name, vyx in binaries:
                counts = []
                for path in (once, without):
                    out, _ = on_pty(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", vyx, path])
                    m = re.search(r"Collected : (\d+)", out)
                    counts.append(int(m.group(1)) if m else 0)
                print(f"{name:>9} callgrind layout + view/no-wait + unview of 100 faces: "
                      f"{(counts[0] - counts[1]) / 1e6:.1f} M instructions")
    finally:
        for p in (inproc, with_view, once, without):
            os.unlink(p)


if __name__ == "__main__":
    main()
