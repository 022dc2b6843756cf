#!/usr/bin/env python3
"""The handlers every window gets, driven in tmux on a laid-out window: Tab and
Shift-Tab walk the focus through fields, a panel's fields and past a disabled
button; Enter reaches a field's on-enter and a button's on-click once each,
Space is text in a field and clicks a button once; Escape closes the window and
view returns, so the script goes on.

usage: focus.py VYX
"""
import os
import sys

from session import Scratch, once, report, script_session

vyx = os.path.abspath(sys.argv[1])
failures = []
scratch = Scratch("vyx-focus-")
script = scratch.script("focus", """
write LOG ""
note: func [text] [write/append LOG rejoin [text " "]]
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


def expect(what, want, *keys):
    if keys:
        s.keys(*keys)
    got = scratch.await_log("focus", want, once)
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


s = script_session("focus", vyx, script, 60, 10)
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
    scratch.close()
sys.exit(report(failures))
