#!/usr/bin/env python3
"""Draw blocks and rich text on the terminal, driven in tmux: the cells each
face's draw block leaves (characters and colours, read with capture-pane -e),
clipping to the face, a bad block's one report, and rich-text styles.

usage: draw.py VYX EXAMPLES_DIR
"""
import os
import re
import sys

from session import Scratch, Session, report

vyx, examples = sys.argv[1], sys.argv[2]
failures = []
scratch = Scratch("vyx-draw-")
FULL = "\u2588"


script, log = scratch.script, scratch.log


def start(name, body, width=60, height=14):
    return Session(name, f"env TERM=xterm-256color {vyx} {script(name, body)}; echo EXIT=$?; sleep 60",
                   width, height)


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells(s):
    """The pane as rows of cells (char, fg, bg, attrs), from capture-pane -e:
    fg and bg are palette numbers or None for the default; attrs a set of
    'bold', 'italic', 'underline', 'strike'."""
    out = []
    for line in s.rows(escapes=True):
        fg = bg = None
        attrs = set()
        row, i = [], 0
        while i < len(line):
            m = SGR.match(line, i)
            if m:
                codes = [int(c) if c else 0 for c in m.group(1).split(";")]
                k = 0
                while k < len(codes):
                    c = codes[k]
                    if c in (38, 48) and k + 2 < len(codes) and codes[k + 1] == 5:
                        if c == 38:
                            fg = codes[k + 2]
                        else:
                            bg = codes[k + 2]
                        k += 3
                        continue
                    if c == 0:
                        fg = bg = None
                        attrs = set()
                    elif 30 <= c <= 37:
                        fg = c - 30
                    elif 90 <= c <= 97:
                        fg = c - 82
                    elif c == 39:
                        fg = None
                    elif 40 <= c <= 47:
                        bg = c - 40
                    elif 100 <= c <= 107:
                        bg = c - 92
                    elif c == 49:
                        bg = None
                    elif c in (1, 3, 4, 9):
                        attrs.add({1: "bold", 3: "italic", 4: "underline", 9: "strike"}[c])
                    elif c in (22, 23, 24, 29):
                        attrs.discard({22: "bold", 23: "italic", 24: "underline", 29: "strike"}[c])
                    k += 1
                i = m.end()
                continue
            row.append((line[i], fg, bg, frozenset(attrs)))
            i += 1
        out.append(row)
    return out


def at(grid, x, y):
    row = grid[y] if y < len(grid) else []
    return row[x] if x < len(row) else (" ", None, None, frozenset())


def text(grid, x, y, n):
    return "".join(at(grid, i, y)[0] for i in range(x, x + n))


def region(grid, x, y, w, h, test):
    """The (x, y) cells of the rectangle whose cell passes test."""
    return [(i, j) for j in range(y, y + h) for i in range(x, x + w) if test(at(grid, i, j))]


def painted(c):
    return c[0] != " " or c[2] is not None


QUIT = "actors: make object! [on-key: func [f e] [if e/key = #\"q\" [unview]]]"

# A gallery of ten base faces of 10x5 on grey (palette 244), one draw block each.
s = start("draw-gallery", """
fnt: make font! [color: 0.0.255]
b: func [pos cmds] [make face! [type: 'base offset: pos size: 10x5 color: 128.128.128 draw: cmds]]
view make face! [
    type: 'window size: 56x12
    pane: reduce [
        b 1x1 [pen red box 0x0 4x2]
        b 12x1 [pen red circle 4x2 2]
        b 23x1 [pen red circle 4x2 0]
        b 34x1 [pen red fill-pen red box 0x0 4x2]
        b 45x1 [pen red fill-pen red triangle 0x0 9x2 0x4]
        b 1x7 [pen red pen off text 0x0 "x"]
        b 12x7 [font fnt pen red text 0x0 "x"]
        b 23x7 [pen red rotate 30 [box 0x0 4x2]]
        b 34x7 [push [pen blue] box 0x0 4x2]
        b 45x7 [text 0x0 "a^[b^Gc"]
    ]
    """ + QUIT + """
]
""")
try:
    if not s.wait_for(lambda lines: any("\u250c" in line for line in lines)):
        failures.append(f"gallery: not drawn: {s.rows()}")
    g = cells(s)
    check("box rows", [text(g, 1, y, 5) for y in (1, 2, 3)], ["┌───┐", "│   │", "└───┘"])
    check("box colours", [at(g, 1, 1)[1:3], at(g, 3, 2)[1:3]], [(196, 244), (None, 244)])
    circle = region(g, 12, 1, 10, 5, lambda c: c[0] == FULL)
    check("circle r2 columns and rows",
          (len({x for x, _ in circle}), len({y for _, y in circle}), at(g, 12, 3)[1]), (9, 5, 196))
    check("circle r0", region(g, 23, 1, 10, 5, lambda c: c[0] != " "), [])
    check("filled box", [at(g, 35, 2)[0], at(g, 35, 2)[2], at(g, 34, 1)[0], at(g, 34, 1)[1]], [" ", 196, "┌", 196])
    gaps = []
    for y in range(1, 6):
        xs = [x for x, _ in region(g, 45, y, 10, 1, lambda c: c[0] == FULL or c[2] == 196)]
        if xs and len(xs) != xs[-1] - xs[0] + 1:
            gaps.append((y, xs))
    check("triangle without gaps", gaps, [])
    check("triangle rows", len({y for _, y in region(g, 45, 1, 10, 5, lambda c: c[2] == 196)}) >= 3, True)
    check("pen off text", at(g, 1, 7)[:2], ("x", None))
    check("font colour over pen", at(g, 12, 7)[:2], ("x", 21))
    check("rotated box", [text(g, 23, y, 5) for y in (7, 8, 9)], ["┌───┐", "│   │", "└───┘"])
    check("pen set in push stays", [at(g, 34, 7)[:2], at(g, 38, 9)[:2]], [("┌", 21), ("┘", 21)])
    check("escape and bell substituted", text(g, 45, 7, 5), "a\ufffdb\ufffdc")
    s.keys("q")
    s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30)
finally:
    s.close()

# Lines, circles and text reaching past the face, one running far off the
# screen: every drawn cell inside the face's 10x5 cells.
s = start("draw-clip", """
view make face! [
    type: 'window size: 40x9
    pane: reduce [make face! [type: 'base offset: 10x2 size: 10x5 draw: [
        line 0x0 30x0 circle 0x0 3 text 8x0 "abc" line -50x-50 100000x100000 line 0x4 -100000x4
    ]]]
    """ + QUIT + """
]
""", 40, 12)
try:
    s.wait_for(lambda lines: any(FULL in line for line in lines))
    g = cells(s)
    outside = [(x, y) for y in range(0, 9) for x in range(0, 40)
               if painted(at(g, x, y)) and not (10 <= x < 20 and 2 <= y < 7)]
    check("clip: cells outside the face", outside, [])
    check("clip: the line starts at the face's top-left cell", at(g, 10, 2)[0], FULL)
    check("clip: text inside", text(g, 18, 2, 2), "ab")
    s.keys("q")
    s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30)
finally:
    s.close()

# A bad draw block: one report, the cells drawn before it stay, keys still
# reach the window. Rich text below it: bold on its range only, a colour range.
s = start("draw-bad", """
write LOG ""
rt: make face! [type: 'rich-text offset: 1x4 size: 20x1]
rtd-layout/with [b ["bold"] " plain"] rt
rt2: make face! [type: 'rich-text offset: 1x5 size: 20x1]
rtd-layout/with [255.0.0 ["red"]] rt2
view make face! [
    type: 'window size: 30x6
    pane: reduce [
        make face! [type: 'base offset: 1x0 size: 10x3 draw: [pen red box 0x0 2x2 line 1x1]]
        rt rt2
    ]
    actors: make object! [on-key: func [f e] [
        write/append LOG rejoin [form e/key newline]
        if e/key = #"q" [unview]
    ]]
]
""", 60, 16)
try:
    s.wait_for(lambda lines: any("plain" in line for line in lines))
    s.keys("x")
    s.wait_for(lambda _: log("draw-bad") == ["x"], timeout=20)
    s.keys("y")
    s.wait_for(lambda _: log("draw-bad") == ["x", "y"], timeout=20)
    rows = s.rows()
    check("bad block: one report", sum(r.startswith("*** Script Error: DRAW - invalid input at:") for r in rows), 1)
    check("bad block: keys", log("draw-bad"), ["x", "y"])
    g = cells(s)
    top = next((y for y, r in enumerate(rows) if "┌─┐" in r), None)
    check("bad block: cells before it stay", top is not None and text(g, 1, top + 2, 3) == "└─┘", True)
    y = next((y for y, r in enumerate(rows) if "bold plain" in r), None)
    if y is None:
        failures.append(f"rich text not shown: {rows}")
    else:
        check("rich text bold", [("bold" in at(g, x, y)[3]) for x in range(1, 11)], [True] * 4 + [False] * 6)
        check("rich text colour", [text(g, 1, y + 1, 3), at(g, 1, y + 1)[1], at(g, 4, y + 1)[1]], ["red", 196, None])
    s.keys("q")
    s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30)
finally:
    s.close()

# The chart demo: bar heights (9 rows for a mark of 100) follow the subject
# Left and Right choose; fails are filled red; the summary's names bold and
# its failed marks red.
s = Session("draw-chart", f"env TERM=xterm-256color {vyx} {os.path.join(examples, 'gui', 'chart.vyx')}; "
            "echo EXIT=$?; sleep 60", 60, 22)


def bars(g):
    """Per bar (columns 3, 12, 21, 30): rows from its top corner to the
    baseline above row 11, and whether its inside is red."""
    out = []
    for x in (3, 12, 21, 30):
        top = next((y for y in range(1, 11) if at(g, x, y)[0] == "┌"), None)
        out.append((None if top is None else 11 - top, at(g, x + 1, 10)[2] == 196))
    return out


def subject_shown(name):
    return s.wait_for(lambda lines: bool(lines) and lines[0].startswith(f" < {name} >"), timeout=20)


try:
    subject_shown("maths")
    check("chart maths", bars(cells(s)), [(8, False), (4, True), (6, False), (7, False)])
    g = cells(s)
    y = next((y for y, r in enumerate(s.rows()) if r.startswith(" Brook:")), None)
    if y is None:
        failures.append(f"chart: no summary: {s.rows()}")
    else:
        check("chart names bold", [("bold" in at(g, x, y)[3]) for x in range(1, 7)], [True] * 5 + [False])
        check("chart failed mark red", [at(g, x, y)[1] for x in (8, 15, 16)], [196, 196, None])
    s.keys("Right")
    subject_shown("physics")
    check("chart physics", bars(cells(s)), [(7, False), (5, False), (3, True), (8, False)])
    s.keys("Left")
    s.keys("Left")
    subject_shown("history")
    check("chart history", bars(cells(s)), [(4, False), (6, False), (7, False), (3, True)])
    s.keys("q")
    check("chart exit", s.wait_for(lambda lines: "EXIT=0" in lines, timeout=30), True)
finally:
    s.close()

sys.exit(report(failures))
