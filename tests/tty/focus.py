#!/usr/bin/env python3
"""The handlers every window gets, driven in tmux on a laid-out window: Tab and
Shift-Tab walk the focus through fields, a panel's fields and past a disabled
button; Enter reaches a field's on-enter and a button's on-click once each,
Space is text in a field and clicks a button once; Escape closes the window and
view returns, so the script goes on.

Then windows that once froze or lost their keys: Tab in a window where nothing
can take the focus; a disabled button and a hidden field first in a window
(neither takes the first focus, which is announced once), a button that
disables itself (Tab goes on from the window); an edited field sends one
change when left, loading its data, and none when left unchanged; a field's
caret stays inside it, the text scrolled, and a full field without the focus
shows its whole text.

usage: focus.py VYX
"""
import os
import sys
import time

from session import PATIENCE, Scratch, once, report, script_session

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
view [text "a" panel [text "b"] text "c"]
note "nothing-to-focus"
view [
    button "dis" disabled on-focus [note "dis"]
    field hidden "h" on-focus [note "hid"]
    one: field "one" on-focus [note "one"]
    b: button "once" [b/enabled?: false] on-focus [note "once"]
    g: field "1" on-focus [note "g"] on-change [note rejoin ["g-change:" mold g/text ":" mold g/data]]
]
note "keys"
view [field 5 "abcdefghij" field "x" field 4 "wxyz"]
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
    expect("view returns after Escape", walk + ["done"])

    def log_after(mark):
        words = scratch.log("focus")
        return words[words.index(mark) + 1:] if mark in words else None

    def expect_after(what, mark, want, *keys):
        if keys:
            s.keys(*keys)
        end = time.time() + 20 * PATIENCE
        while log_after(mark) != want and time.time() < end:
            time.sleep(0.1)
        if log_after(mark) != want:
            failures.append(f"{what}:\n  expected {want!r}\n  got      {log_after(mark)!r}")

    # Nothing can take the focus: Tab and Shift-Tab change nothing and the
    # window still closes by Escape.
    s.wait_for(lambda lines: any(" c" in line for line in lines))
    # Then the first focus goes to the first face that can take it,
    # announced once.
    s.keys("Tab", "BTab", "Tab", "Escape")
    expect_after("Tab in a window with nothing to focus, then the first focus", "done",
                 ["nothing-to-focus", "one"])
    s.keys("-l", "x")
    if not s.wait_for(lambda lines: any(" onex" in line for line in lines), timeout=20):
        failures.append(f"typing into the focused field: {s.rows()}")
    # The hidden field is passed by; the button disables itself and the
    # window takes the keys: Tab goes on from its first face.
    expect_after("Tab passes the hidden field", "nothing-to-focus", ["one", "once"], "Tab")
    expect_after("a button disabling itself", "nothing-to-focus", ["one", "once", "one"], "Enter", "Tab")
    walk = ["one", "once", "one", "g"]
    expect_after("Tab passes the disabled button", "nothing-to-focus", walk, "Tab")
    # Edited and left: one change, its data loaded; left unchanged: none.
    s.keys("-l", "23")
    walk = walk + ["g-change:\"123\":123", "one"]
    expect_after("an edited field left by Tab", "nothing-to-focus", walk, "Tab")
    walk = walk + ["g"]
    expect_after("back by Shift-Tab", "nothing-to-focus", walk, "BTab")
    s.keys("-l", "4")
    walk = walk + ["g-change:\"1234\":1234"]
    expect_after("an edited field sends its change at Enter", "nothing-to-focus", walk, "Enter")
    s.keys("Enter", "Tab")
    walk = walk + ["one"]
    expect_after("Enter and Tab with no edit send no change", "nothing-to-focus", walk)
    s.keys("Escape")
    expect_after("the window closes", "nothing-to-focus", walk + ["keys"])
    # The caret stays on the field's last cell, the text scrolled under it;
    # a field without the focus whose text fits shows it whole.
    if not s.wait_for(lambda lines: any(" bcdef" in line and " wxyz" in line for line in lines), timeout=20):
        failures.append(f"a long focused field and a full one without the focus: {s.rows()}")
    else:
        row = next(y for y, line in enumerate(s.rows()) if "bcdef" in line)
        s.keys("Right", "Right", "Right")
        s.wait_for(lambda _: s.rows()[row].startswith(" efghi"), timeout=20)
        time.sleep(0.3 * PATIENCE)
        check = (s.rows()[row][:6], s.cursor())
        if check != (" efghi", (5, row)):
            failures.append(f"caret past the end of the field: {check!r}")
    s.keys("Escape")
    if not s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30):
        failures.append(f"the script did not end: {s.rows()}")
    if "EXIT=0" not in s.screen():
        failures.append(f"exit status: {s.screen()}")
finally:
    s.close()
    scratch.close()
sys.exit(report(failures))
