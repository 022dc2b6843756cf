#!/usr/bin/env python3
"""The console's line editor on a terminal: cursor keys, deletion, Ctrl keys,
the history, hidden input, Tab, the Esc key, a coloured prompt and typed-ahead
input. Drives vyx inside tmux (80x24, a fresh home) and reads the screen back.

usage: editor.py VYX
"""
import os
import shutil
import sys
import tempfile

from session import Session, report

vyx = os.path.abspath(sys.argv[1])
failures = []


class Check:
    """One session and the checks made in it, each waiting for the screen."""

    def __init__(self, name, width=80, height=24, folder=None):
        self.home = tempfile.mkdtemp(prefix="vyx-home-")
        cwd = folder or self.home
        self.s = Session(name, f"cd {cwd} && HOME={self.home} {vyx}; echo status $?; sleep 60", width, height)
        self.name = name
        self.s.wait_for(lambda rows: rows and rows[-1] == ">>")

    def keys(self, *keys):
        self.s.keys(*keys)

    def text(self, text):
        self.s.keys("-l", text)

    def expect(self, what, test, timeout=20):
        """Waits until test(rows, cursor) holds; records a failure otherwise."""
        def ok(_):
            return test(self.s.rows(), self.s.cursor())
        if not self.s.wait_for(ok, timeout):
            rows = [r for r in self.s.rows() if r]
            failures.append(f"{self.name}: {what}\n  cursor {self.s.cursor()}\n  " + "\n  ".join(rows))
            return False
        return True

    def last(self, want, x=None):
        """The last non-empty row is `want` (trailing spaces dropped), the
        cursor on that row (at column x when given)."""
        def test(rows, cursor):
            filled = [(i, r) for i, r in enumerate(rows) if r]
            if not filled or filled[-1][1] != want:
                return False
            return cursor[1] == filled[-1][0] and (x is None or cursor[0] == x)
        return self.expect(f"last row {want!r} cursor x {x}", test)

    def has(self, want):
        return self.expect(f"a row {want!r}", lambda rows, _: want in rows)

    def close(self):
        self.s.close()
        shutil.rmtree(self.home, ignore_errors=True)


# Entering a line, cursor movement and deletion.
c = Check("keys")
try:
    # With an empty history Up and Down leave an empty line.
    c.keys("Up")
    c.keys("Down")
    c.last(">>", 3)
    c.text("1 + 2")
    c.keys("Enter")
    c.expect("1 + 2 evaluated", lambda rows, cur: rows[3:6] == [">> 1 + 2", "== 3", ">>"] and cur == (3, 5))
    steps = [
        (["-l", "abc", "Left", "Left", "-l", "X"], ">> aXbc", 5),
        (["C-a", "-l", "Z"], ">> ZaXbc", 4),
        (["C-e", "Left", "Left", "C-k"], ">> ZaX", 6),
        (["Home", "End", "BSpace"], ">> Za", 5),
        (["Home", "DC"], ">> a", 3),
        (["End", "-l", "bc", "Left", "C-d"], ">> ab", 5),
        (["C-b", "C-b", "C-f"], ">> ab", 4),
        # Home and End as other terminals send them.
        (["-l", "\x1b[1~", "-l", "Y"], ">> Yab", 4),
        (["-l", "\x1b[4~", "-l", "Z"], ">> YabZ", 7),
        (["-l", "\x1bOH", "DC"], ">> abZ", 3),
        (["C-a", "C-k"], ">>", 3),
        # Alt with a letter (ESC glued to it) moves or deletes by words; any
        # other Alt key leaves the line alone.
        (["-l", "append/only blk 1", "M-b", "M-b"], ">> append/only blk 1", 15),
        (["M-d"], ">> append/only  1", 15),
        (["M-BSpace"], ">> append/ 1", 10),
        (["M-f", "M-x", "-l", "2"], ">> append/ 12", 13),
        # Ctrl-W deletes the word before the cursor, Ctrl-U all before it.
        (["-l", " abc", "C-w"], ">> append/ 12", 14),
        (["Left", "Left", "C-u"], ">> 2", 3),
        (["C-a", "C-k"], ">>", 3),
    ]
    for keys, want, x in steps:
        args = list(keys)
        while args:
            if args[0] == "-l":
                c.text(args[1])
                args = args[2:]
            else:
                c.keys(args[0])
                args = args[1:]
        c.last(want, x)
    # An open block shows its cue; Esc drops the entry.
    c.text("[")
    c.keys("Enter")
    c.last("[", 5)
    c.keys("Escape")
    c.has("(escape)")
    c.last(">>", 3)
    c.text("1")
    c.keys("Enter")
    c.has("== 1")
    # ESC glued to a letter is Alt with it: the line stays. Esc glued to a
    # key's sequence still drops the entry, and the key is read as a key.
    c.text("abc d")
    c.text("\x1bbX")
    c.last(">> abc Xd", 8)
    c.text("\x1b\x1b[D")
    c.text("print 7")
    c.keys("Enter")
    c.expect("Esc, then print 7", lambda rows, _: [r for r in rows if r][-5:] == [
        ">> abc Xd", "(escape)", ">> print 7", "7", ">>"])
    # What the terminal reports (a window title, an answer to a query) is
    # skipped whole: no key of it reaches the line.
    c.text("ab")
    c.text("\x1b]0;x\x07\x1bP+q544e\x1b\\")
    c.text("c")
    c.last(">> abc", 6)
    c.keys("C-a", "C-k")
    # A tab takes four cells and stays in the line.
    c.text("1 ")
    c.keys("Tab")
    c.last(">> 1", 9)
    c.text("+ 2")
    c.keys("Enter")
    c.last(">>", 3)
    c.expect("1 tab + 2", lambda rows, _: [r for r in rows if r][-2] == "== 3")
finally:
    c.close()

# The history: Up and Down, the newest first.
c = Check("history")
try:
    for line in ["1 + 1", "2 + 2"]:
        c.text(line)
        c.keys("Enter")
        c.last(">>", 3)
    for key, want in [("Up", ">> 2 + 2"), ("Up", ">> 1 + 1"), ("Down", ">> 1 + 1"), ("Down", ">> 2 + 2"),
                      ("Down", ">>"), ("C-p", ">> 2 + 2"), ("C-n", ">> 2 + 2"), ("C-n", ">>")]:
        c.keys(key)
        c.last(want, len(want) if want != ">>" else 3)
    # Hidden input: stars on the screen, the answer returned, nothing kept.
    c.text('a: ask/hide "pw: "')
    c.keys("Enter")
    c.last("pw:", 4)
    c.text("secret")
    c.last("pw: ******", 10)
    c.keys("Enter")
    c.has('== "secret"')
    c.keys("Up")
    c.last('>> a: ask/hide "pw: "')
    # An entry that is not a string comes back formed.
    c.keys("C-a", "C-k")
    c.text("insert/only system/console/history [a 12]")
    c.keys("Enter")
    c.last(">>", 3)
    c.keys("Up")
    c.last(">> a 12", 7)
finally:
    c.close()

# Tab completion: several candidates, one, none, and file names.
folder = tempfile.mkdtemp(prefix="vyx-files-")
for name in ["alpha.txt", "alpine.txt"]:
    open(os.path.join(folder, name), "w").close()
c = Check("complete", folder=folder)
try:
    for line in ["zzfoo1: 1", "zzfoo2: 2", "my-unique-word: 1"]:
        c.text(line)
        c.keys("Enter")
        c.has("== " + line.split()[-1])
        c.last(">>", 3)
    # Several candidates: listed once below the line, which is completed to
    # their common part on the next row; a second Tab lists nothing more.
    c.text("zzf")
    c.keys("Tab")
    c.expect("candidates, then the common part",
             lambda rows, cur: [r for r in rows if r][-3:] == [">> zzf", "zzfoo1  zzfoo2", ">> zzfoo"] and cur[0] == 8)
    c.keys("Tab")
    c.text("1")
    c.expect("listed once", lambda rows, cur: [r for r in rows if r][-3:] == [">> zzf", "zzfoo1  zzfoo2", ">> zzfoo1"]
             and rows.count("zzfoo1  zzfoo2") == 1)
    c.keys("C-a", "C-k")
    # Many candidates: in columns that fit the width, filled down then
    # across, no name cut.
    c.text("to-")
    c.keys("Tab")

    def in_columns(rows, cur):
        if not rows or cur[1] >= len(rows) or rows[cur[1]] != ">> to-":
            return False
        typed = [i for i, r in enumerate(rows[:cur[1]]) if r.startswith(">> to-")]
        if not typed:
            return False
        at = typed[-1]
        listed = rows[at + 1:cur[1]]
        names = [n for r in listed for n in r.split()]
        return (len(listed) > 1 and all(len(r) <= 80 for r in listed) and len(listed[0].split()) > 1
                and all(n.startswith("to-") for n in names) and len(names) == len(set(names))
                and [r.split()[0] for r in listed] == sorted(names, key=str.lower)[:len(listed)])
    c.expect("to- candidates in columns", in_columns)
    c.keys("C-a", "C-k")
    c.text("my-uni")
    c.keys("Tab")
    c.last(">> my-unique-word", 17)
    c.keys("Tab")
    c.last(">> my-unique-word", 21)
    c.keys("C-a", "C-k")
    c.text("%al")
    c.keys("Tab")
    c.last(">> %alp", 7)
    c.keys("C-a", "C-k")
    # The completion runs with the text after the cursor kept behind it.
    c.text("my-uni + 1")
    for _ in range(4):
        c.keys("Left")
    c.keys("Tab")
    c.last(">> my-unique-word + 1", 17)
    c.keys("Enter")
    c.has("== 2")
finally:
    c.close()
    shutil.rmtree(folder, ignore_errors=True)

# A coloured prompt: its escape sequences take no cells.
c = Check("colour")
try:
    c.text('system/console/prompt: "^(1B)[31m>> ^(1B)[0m"')
    c.keys("Enter")
    # the new prompt first: a key typed while the line is evaluated is the
    # terminal's to echo, before the prompt
    c.s.wait_for(lambda rows: rows and rows[-1] == ">>")
    c.text("x")
    c.last(">> x", 4)
    c.expect("a red prompt", lambda _r, _c: any(r.startswith("\x1b[31m>>") for r in c.s.rows(escapes=True)))
finally:
    c.close()

# Keys that arrive in one burst: nothing read ahead is lost.
c = Check("burst")
try:
    c.text("1 + 1\n2 + 2\n")
    c.expect("both lines evaluated", lambda rows, _: "== 2" in rows and "== 4" in rows)
    c.last(">>", 3)
finally:
    c.close()

sys.exit(report(failures))
