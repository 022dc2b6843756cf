#!/usr/bin/env python3
"""The layout dialect: `layout` of windows of 10, 100 and 1,000 faces (buttons
and texts, alternating, a line break every ten), timed in one vyx process by
its own clock, best of RUNS.

The time of a layout splits into:
  make face!   making the faces from their styles' templates
  facets       the facet handlers of the facets a layout sets (text, parent,
               size, offset, options)
  size-text    the backend's measures of the faces' texts (counted during the
               layout, then timed alone)
  dialect      the rest: reading the block, options, placement, alignment and
               the rules
python3 side by side: a dict per face made from a template, sized to its text
(widest line, line count) and placed by a cursor with the same rules.

Figures (Release, callgrind --dump-instr=no, one `layout` of 1,000 faces less
the same script without it): 206k instructions a face before select-field,
face!'s on-deep-change*, the measure of a text and the copy of a face's
handlers took their short roads, 158k after (164k a face over five layouts,
their collections included; 211k before). On a machine at load 20-28 the
wall clock here reads 5-8 times the quiet machine's: compare instructions, or
task-clock of paired runs.
Then 163k a face for 1,000 texts (159k for this file's buttons and texts)
before a copied context's index stopped growing for words it had, make's
loops stopped calling per field, and layout's per-face helpers (set-coord,
max-size, align-faces, place-at, add-face, set-face-options) took compiled
bodies; 98k after (105k for buttons and texts). Wall, best of 15 in one
process at load 5-7: 15.5 us a face before, 9.5 after; this file's 1,000
faces 14.9-19.8 us before, 10.4-11.5 after.

usage: bench/layout.py [--vyx PATH] [--runs RUNS]
"""
import argparse
import os
import subprocess
import sys
import tempfile

VYX_SOURCE = """Vyx []
runs: {runs}
timed: func [body /local t0 best t] [
    best: none
    loop runs [
        t0: now/precise
        do body
        t: to float! difference now/precise t0
        best: either best [min best t] [t]
    ]
    best
]
calls: 0
real-size-text: get in system/view/platform 'size-text
counting: func [face text] [calls: calls + 1  real-size-text face text]
tb: select system/view/VID/styles 'button
tt: select system/view/VID/styles 'text
tb: tb/template  tt: tt/template
win: make face! [type: 'window]
foreach n [10 100 1000] [
    spec: collect [
        repeat i n [
            keep either odd? i [[button "Save"]] [[text "A label text"]]
            if zero? i // 10 [keep 'return]
        ]
    ]
    total: timed [layout spec]
    made: make block! n
    faces: timed [
        clear made
        repeat i n [append made make face! copy/deep either odd? i [tb] [tt]]
    ]
    facets: timed [
        foreach f made [
            f/text: "Save"
            f/parent: win
            f/size: 5x1
            f/offset: 1x1
            f/options: [style: button]
        ]
    ]
    system/view/platform/size-text: :counting
    calls: 0
    layout spec
    system/view/platform/size-text: :real-size-text
    f: make face! [type: 'text text: "A label text"]
    k: calls
    measures: timed [loop k [size-text f]]
    print [n total faces facets measures]
]
"""

PYTHON_SOURCE = """
import time
TEMPLATES = {{"button": {{"type": "button", "size": (5, 1), "flags": ["focusable"]}},
             "text": {{"type": "text", "size": (10, 1)}}}}
def size_text(text):
    lines = text.split("\\n")
    return (max(len(l) for l in lines), len(lines))
def layout(spec):
    faces, cursor, max_y = [], [1, 1], 0
    for item in spec:
        if item == "return":
            cursor = [1, cursor[1] + max_y + 1]
            max_y = 0
            continue
        style, text = item
        face = dict(TEMPLATES[style])
        face["flags"] = list(face.get("flags", []))
        face["text"] = text
        w, h = size_text(text)
        face["size"] = (max(face["size"][0], w), max(face["size"][1], h))
        if max_y and cursor[0] != 1:
            cursor[0] += 1
        face["offset"] = tuple(cursor)
        cursor[0] += face["size"][0]
        max_y = max(max_y, face["size"][1])
        faces.append(face)
    return faces
for n in (10, 100, 1000):
    spec = []
    for i in range(1, n + 1):
        spec.append(("button", "Save") if i % 2 else ("text", "A label text"))
        if i % 10 == 0:
            spec.append("return")
    best = None
    for _ in range({runs}):
        t0 = time.perf_counter()
        layout(spec)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    print(n, best)
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(here, "..", "build-rel", "vyx"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write(VYX_SOURCE.format(runs=a.runs))
        src = f.name
    try:
        out = subprocess.run([a.vyx, src], capture_output=True, text=True, timeout=3600)
    finally:
        os.unlink(src)
    if out.returncode != 0 or "Error" in out.stdout:
        sys.exit(out.stdout[-1000:] + out.stderr[-1000:])
    py = subprocess.run([sys.executable, "-c", PYTHON_SOURCE.format(runs=a.runs)],
                        capture_output=True, text=True)
    peer = {int(l.split()[0]): float(l.split()[1]) for l in py.stdout.split("\n") if l}
    print(f"{'faces':>6} {'layout ms':>10} {'us/face':>8} {'make face!':>10} {'facets':>7} {'size-text':>9} "
          f"{'dialect':>8} {'python3 us/face':>15}")
    for line in out.stdout.split("\n"):
        if not line.strip():
            continue
        n, total, faces, facets, measures = line.split()
        n, total, faces, facets, measures = int(n), float(total), float(faces), float(facets), float(measures)
        dialect = max(0.0, total - faces - facets - measures)
        print(f"{n:>6} {total * 1000:>10.2f} {total / n * 1e6:>8.1f} {faces / total:>10.0%} {facets / total:>7.0%} "
              f"{measures / total:>9.0%} {dialect / total:>8.0%} {peer[n] / n * 1e6:>15.2f}")


if __name__ == "__main__":
    main()
