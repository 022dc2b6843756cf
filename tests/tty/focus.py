#!/usr/bin/env python3
"""The handlers every window gets, driven in tmux on a laid-out window: Tab and
Shift-Tab walk the focus through fields, a panel's fields and past a disabled
button; Enter reaches a field's on-enter and a button's on-click once each,
Space is text in a field and clicks a button once; Escape closes the window and
view returns, so the script goes on.

usage: focus.py VYX
"""
import os
import shutil
import sys
import tempfile
import time

from session import PATIENCE, Session, report

vyx = os.path.abspath(sys.argv[1])
failures = []
tmp = tempfile.mkdtemp(prefix="vyx-focus-")
log_path = os.path.join(tmp, "focus.log")
script = os.path.join(tmp, "focus.vyx")
with open(script, "w", encoding="utf-8") as f:
    f.write(f"""Vyx []
log-file: %{log_path}
write log-file ""
note: func [text] [write/append log-file rejoin [text " "]]
view [
    f1: field on-focus [note "f1"] on-enter [note "f1-enter"]
    panel [
        p1: field on-focus [note "p1"]
        p2: field on-focus [note "p2"] on-enter [note rejoin ["p2-enter:" replace/all form p2/text " " "_"]]
    ]
    button "off" disabled on-focus [note "off"]
    b: button "b" [note "b-click"] on-focus [note "b"]
    f3: field on-focus [note "f3"]
]
note "done"
""")


def entries():
    try:
        with open(log_path, encoding="utf-8") as f:
            words = f.read().split()
    except FileNotFoundError:
        return []
    # A focus change may be reported more than once in a row; once is enough
    # here (actors' runs, named with a "-", are all kept).
    return [w for i, w in enumerate(words) if i == 0 or w != words[i - 1] or "-" in w]


def expect(what, want, *keys):
    if keys:
        s.keys(*keys)
    end = time.time() + 20 * PATIENCE
    while time.time() < end and entries() != want:
        time.sleep(0.1)
    if entries() != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {entries()!r}")


s = Session("focus", f"{vyx} {script}; echo EXIT=$?; sleep 60", 60, 10)
try:
    walk = ["f1"]
    expect("the first field has the focus", walk)
    steps = [("Tab", "p1"), ("Tab", "p2"), ("Enter", "p2-enter:none"),
             # Space is a character of the field: on-enter sees it at the next Enter.
             ("Space", None), ("Enter", "p2-enter:_"),
             ("Tab", "b"), ("Tab", "f3"), ("Tab", "f1"), ("BTab", "f3"), ("BTab", "b"),
             ("Enter", "b-click"), ("Space", "b-click")]
    for key, name in steps:
        if name:
            walk = walk + [name]
        expect(f"{key} gives {name}", walk, key)
    s.keys("Escape")
    if not s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30):
        failures.append(f"Escape did not end the script: {s.rows()}")
    expect("view returns after Escape", walk + ["done"])
    if "EXIT=0" not in s.screen():
        failures.append(f"exit status: {s.screen()}")
finally:
    s.close()
    shutil.rmtree(tmp, ignore_errors=True)
sys.exit(report(failures))
