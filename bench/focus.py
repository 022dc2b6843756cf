#!/usr/bin/env python3
"""Focus and the standard event handlers.

- Tab in a window of 1,000 focusable fields, ten to a panel in 100 panels:
  milliseconds per key, for a Tab to the next field and for the longest
  search (Shift-Tab from the first field, which goes back round the window to
  the last one, and a Tab in a window where only the first and last of the
  1,000 fields can take the focus). The limit is 5 ms a key.
- The handler chain: a `key` event on a field, dispatched by system/view/awake
  with the eight handlers installed at start, against the same awake with no
  handler: events per second.
- TUI-helpers/get-files of a folder of 10,000 files against python3's
  os.scandir of the same folder (the files kept, the folders dropped).

Each Vyx case runs in a fresh vyx process and is timed inside it with
`now/precise`, so start-up does not count.

usage: bench/focus.py [--vyx PATH] [--runs RUNS]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import vyx_figure  # noqa: E402

SETUP = """
fields: copy []
panels: collect [
    repeat p 100 [
        keep make face! [
            type: 'panel
            pane: collect [repeat i 10 [keep last append fields make face! [type: 'field flags: [focusable]]]]
        ]
    ]
]
win: make face! [type: 'window pane: panels]
foreach p panels [p/parent: win]
tab-key: func [face /back] [
    system/view/awake make event! compose/only [type: 'key-down key: #"^-" face: face flags: (either back [[shift]] [[]])]
]
"""

CASES = [
    ("Tab to the next field", 2000, "tab-key fields/500"),
    ("Shift-Tab round the window", 200, "tab-key/back fields/1"),
    ("Tab past 998 unfocusable", 200,
     "tab-key fields/1", "foreach f next fields [f/enabled?: false] fields/1000/enabled?: true"),
    ("key event, 8 handlers", 20000, "system/view/awake e",
     "e: make event! compose [type: 'key key: #\"a\" face: (fields/3)]"),
    ("key event, no handler", 20000, "system/view/awake e",
     "e: make event! compose [type: 'key key: #\"a\" face: (fields/3)] clear system/view/handlers"),
]

TIMED = """
t: now/precise
loop {n} [{code}]
print to float! difference now/precise t
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build", "vyx"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    vyx = os.path.abspath(a.vyx)
    for case in CASES:
        name, n, code = case[:3]
        extra = case[3] if len(case) > 3 else ""
        source = SETUP + extra + TIMED.format(n=n, code=code)
        t = statistics.median(vyx_figure(vyx, source) for _ in range(a.runs))
        if name.startswith("key"):
            print(f"{name:32} {n / t:12,.0f} events/s")
        else:
            print(f"{name:32} {1000 * t / n:12.3f} ms a key")

    folder = tempfile.mkdtemp(prefix="vyx-bench-files-")
    try:
        for i in range(10000):
            open(os.path.join(folder, f"file-{i:05}.txt"), "w").close()
        os.mkdir(os.path.join(folder, "sub"))
        source = f'd: %{folder}/\n' + TIMED.format(n=5, code="TUI-helpers/get-files d none")
        t = statistics.median(vyx_figure(vyx, source) for _ in range(a.runs)) / 5

        def scan():
            return [e.name for e in os.scandir(folder) if not e.is_dir()]

        best = None
        for _ in range(a.runs):
            start = time.perf_counter()
            scan()
            took = time.perf_counter() - start
            best = took if best is None else min(best, took)
        print(f"{'get-files, 10,000 files':32} {1000 * t:12.2f} ms")
        print(f"{'python3 os.scandir, same':32} {1000 * best:12.2f} ms   (vyx / python3: {t / best:.1f})")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
