#!/usr/bin/env python3
"""The line editor's drawing: a line wider than the pane wraps (and scrolls
at the bottom), a wide character that would start in a row's last cell starts
the next row, a resized window gets the line redrawn at its new width, and a
whole session of typing, fixing and recalling reads back as it should. Drives
vyx inside tmux with a fresh home.

usage: wrap.py VYX
"""
import os
import shutil
import sys
import tempfile

from session import Session, report

vyx = os.path.abspath(sys.argv[1])
failures = []


def rows_of(line, width):
    """The rows ">> " and the line fill at `width` cells a row (ASCII)."""
    text = ">> " + line
    return [text[i:i + width] for i in range(0, len(text), width)]


def start(name, width, height):
    home = tempfile.mkdtemp(prefix="vyx-home-")
    s = Session(name, f"cd {home} && HOME={home} {vyx}", width, height)
    s.wait_for(lambda rows: rows and rows[-1] == ">>")
    return s, home


def expect(s, what, test, timeout=20):
    if not s.wait_for(lambda _: test(s.rows(), s.cursor()), timeout):
        failures.append(f"{what}:\n  cursor {s.cursor()}\n  " + "\n  ".join(s.rows()))


def filled(rows):
    return [r for r in rows if r]


# 20x6: 30 characters wrap after 17; typing on scrolls; an edit in the
# middle leaves rows that read as the line.
s, home = start("narrow", 20, 6)
try:
    line = "abcdefghijklmnopqrstuvwxyz0123"
    s.keys("-l", line)
    expect(s, "30 characters on two rows",
           lambda rows, cur: filled(rows)[-2:] == rows_of(line, 20) and cur == (13, 5))
    line += "ABCDEFGHIJ"
    s.keys("-l", "ABCDEFGHIJ")
    expect(s, "typing on to the bottom row scrolls",
           lambda rows, cur: filled(rows)[-3:] == rows_of(line, 20) and cur == (3, 5))
    for _ in range(15):
        s.keys("Left")
    s.keys("-l", "X")
    line = line[:25] + "X" + line[25:]
    expect(s, "X inserted in the middle",
           lambda rows, cur: filled(rows)[-3:] == rows_of(line, 20) and cur == (9, 4))
    s.keys("End")
    s.keys("BSpace")
    line = line[:-1]
    expect(s, "End, then Backspace", lambda rows, cur: filled(rows)[-3:] == rows_of(line, 20) and cur == (3, 5))
    s.keys("Enter")
    expect(s, "the line evaluated below it", lambda rows, _: filled(rows)[-1] == ">>")
finally:
    s.close()
    shutil.rmtree(home, ignore_errors=True)

# 20x6, a line taller than the pane: edits in its middle (each redraw
# mends only the rows that changed, shifting their cells) leave the rows on
# the screen reading as the line, those below it blank, the cursor in place.
s, home = start("tall", 20, 6)
try:
    letters = "qwertyuiopasdfghjklzxcvbnm"
    line = "".join(letters[(i * 7 + i // 26) % 26] for i in range(130))
    top = s.cursor()[1]  # the prompt's row, going up as the screen scrolls
    cursor = 0

    def check(what):
        global top
        cells = rows_of(line, 20)
        top = min(top, 5 - (len(cells) - 1))
        want_rows = [""] * 6
        for k, r in enumerate(cells):
            if 0 <= top + k < 6:
                want_rows[top + k] = r
        want_cur = ((3 + cursor) % 20, top + (3 + cursor) // 20)
        expect(s, what, lambda rows, cur: rows[max(0, top):6] == want_rows[max(0, top):] and cur == want_cur)

    s.keys("-l", line)
    cursor = len(line)
    check("130 characters, the first row scrolled away")
    for keys, edit in [
        (["Left"] * 60 + ["-l", "XY"], lambda l, c: (l[:c - 60] + "XY" + l[c - 60:], c - 58)),
        (["DC", "DC"], lambda l, c: (l[:c] + l[c + 2:], c)),
        (["BSpace"] * 3, lambda l, c: (l[:c - 3] + l[c:], c - 3)),
        (["-l", "0123456789" * 3], lambda l, c: (l[:c] + "0123456789" * 3 + l[c:], c + 30)),
        (["Right"] * 21 + ["C-d"], lambda l, c: (l[:c + 21] + l[c + 22:], c + 21)),
        (["Left"] * 4 + ["C-k"], lambda l, c: (l[:c - 4], c - 4)),
        (["-l", "end"], lambda l, c: (l + "end", c + 3)),
    ]:
        args = list(keys)
        while args:
            if args[0] == "-l":
                s.keys("-l", args[1])
                args = args[2:]
            else:
                s.keys(args.pop(0))
        line, cursor = edit(line, cursor)
        check(f"after {keys[-2:]}")
finally:
    s.close()
    shutil.rmtree(home, ignore_errors=True)

# A wide character never straddles two rows.
s, home = start("wide", 20, 8)
try:
    s.keys("-l", "0123456789abcdef中")
    expect(s, "the wide character starts the next row",
           lambda rows, cur: filled(rows)[-2:] == [">> 0123456789abcdef", "中"] and cur == (2, 5))
    s.keys("BSpace")
    expect(s, "Backspace takes it away", lambda rows, cur: filled(rows)[-1] == ">> 0123456789abcdef"
           and cur == (19, 4))
finally:
    s.close()
    shutil.rmtree(home, ignore_errors=True)

# A narrower window gets the line redrawn on two rows.
s, home = start("resize", 80, 24)
try:
    line = "".join(chr(ord("a") + i % 26) for i in range(50))
    s.keys("-l", line)
    expect(s, "50 characters on one row", lambda rows, _: filled(rows)[-1] == ">> " + line)
    s.resize(40, 24)
    expect(s, "redrawn at 40 columns", lambda rows, cur: filled(rows)[-2:] == rows_of(line, 40) and cur[0] == 13)
    s.keys("Left")
    s.keys("-l", "Z")
    line = line[:-1] + "Z" + line[-1]
    expect(s, "an edit after the resize", lambda rows, _: filled(rows)[-2:] == rows_of(line, 40))
finally:
    s.close()
    shutil.rmtree(home, ignore_errors=True)

# A session: a function typed over three lines with a typo fixed, the
# definition recalled whole (one entry of the history, its lines shown as
# rows), a word completed, the function run.
s, home = start("session", 60, 20)
try:
    def step(keys, last):
        """Sends each key (a list is literal text), then waits for the last row."""
        for k in keys:
            if isinstance(k, list):
                s.keys("-l", k[0])
            else:
                s.keys(k)
        if not s.wait_for(lambda rows: filled(rows)[-1] == last, 20):
            failures.append(f"session: after {keys} expected {last!r}: {filled(s.rows())}")

    step([["square-it: func [n] ["], "Enter"], "[")
    step([["n * xn"], "Left", "BSpace"], "[    n * n")
    step(["Enter"], "[")
    step([["]"], "Enter"], ">>")
    step(["Up"], "]")
    expect(s, "the entry recalled whole", lambda rows, cur: filled(rows)[-3:] == [
        ">> square-it: func [n] [", "n * n", "]"] and cur[0] == 1 and rows[cur[1]] == "]")
    step(["Escape"], ">>")
    step([["square-i"], "Tab"], ">> square-it")
    step([[" 7"], "Enter"], ">>")
    want = [
        "--== Vyx 0.1.0 ==--",
        "Type HELP for starting information.",
        ">> square-it: func [n] [",
        "[    n * n",
        "[    ]",
        "== func [n][",
        "    n * n",
        "]",
        ">> square-it: func [n] [",
        "n * n",
        "]",
        "(escape)",
        ">> square-it 7",
        "== 49",
        ">>",
    ]
    expect(s, "the session", lambda rows, cur: filled(rows) == want and cur[0] == 3 and rows[cur[1]] == ">>")
finally:
    s.close()
    shutil.rmtree(home, ignore_errors=True)

sys.exit(report(failures))
