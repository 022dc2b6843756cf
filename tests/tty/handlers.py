#!/usr/bin/env python3
"""The handlers every window gets, driven in tmux on laid-out windows, what
the actors saw written to log files: Tab passes a hidden button by and goes
where a field's options/next says, Shift-Tab goes round the other way; a click
on a radio clears the other radios of its pane, not those of another pane, and
reaches its actor as one change; a loose base dragged in a panel follows the
pointer and stops at the panel's right side, or at the box its drag-start
actor answers, and its drop actor runs at the release; with
system/view/debug? on, each event prints a face> line.

usage: handlers.py VYX
"""
import os
import sys
import time

from session import PATIENCE, Scratch, once, report, script_session

vyx = os.path.abspath(sys.argv[1])
failures = []
NOTE = """write LOG ""
note: func [text] [write/append LOG rejoin [text " "]]
system/view/platform/mouse-event?: true"""
scratch = Scratch("vyx-handlers-", {"NOTE": NOTE})


def start(name, body, width=60, height=10):
    return script_session(name, vyx, scratch.script(name, body), width, height)


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


def expect(s, name, what, want, *keys):
    if keys:
        s.keys(*keys)
    check(f"{name}: {what}", scratch.await_log(name, want, once), want)


def end(s, name):
    """Escape closes every window; the script ends well, with nothing the
    terminal answered the view left over for the shell."""
    s.keys("Escape")
    if not s.wait_for(lambda lines: any("EXIT=" in line for line in lines), timeout=30):
        failures.append(f"{name}: Escape did not end the script: {s.rows()}")
    elif "EXIT=0" not in s.screen():
        failures.append(f"{name}: exit status: {s.screen()}")


def find(s, text):
    """The 0-based column and row where text first stands on the pane."""
    for y, row in enumerate(s.rows()):
        if text in row:
            return row.index(text), y
    return None


# Tab order: a hidden button is passed by both ways; then, in a second window
# opened after Escape closed the first, f1's options/next sends Tab to f3 and
# Shift-Tab walks the plain order backwards.
s = start("tab", """NOTE
fields: func [extra [block!] hidden [block!]] [compose/deep [
    f1: field on-focus [note "f1"] (extra)
    f2: field on-focus [note "f2"]
    b: button "B" on-focus [note "b"] (hidden)
    f3: field on-focus [note "f3"]
]]
view fields [] [hidden]
note "|"
view fields [options [next: f3]] []
""")
try:
    walk = []
    for key, name in [(None, "f1"), ("Tab", "f2"), ("Tab", "f3"), ("Tab", "f1"), ("BTab", "f3"), ("BTab", "f2")]:
        walk = walk + [name]
        expect(s, "tab", f"hidden button, {key} gives {name}", walk, *([key] if key else []))
    s.keys("Escape")
    walk = walk + ["|"]
    for key, name in [(None, "f1"), ("Tab", "f3"), ("Tab", "f1"),
                      ("BTab", "f3"), ("BTab", "b"), ("BTab", "f2"), ("BTab", "f1")]:
        walk = walk + [name]
        expect(s, "tab", f"options/next, {key} gives {name}", walk, *([key] if key else []))
    end(s, "tab")
finally:
    s.close()

# Radios: a click sets one and clears the others of its pane, not the one in
# the panel; its actor sees one change, never the click.
s = start("radio", """NOTE
marks: does [rejoin ["" r1/data "," r2/data "," r3/data "," r4/data]]
seen: func [face event] [note rejoin [face/text "-" event/type ":" marks]]
view [
    r1: radio "a" on-change [seen face event] on-click [note "click"]
    r2: radio "b" data true
    r3: radio "c" on-change [seen face event] on-click [note "click"]
    panel [r4: radio "d" data true]
]
""")
try:
    if not s.wait_for(lambda lines: any("\u25c9 d" in line for line in lines)):
        failures.append(f"radio: not drawn: {s.rows()}")
    else:
        seen = []
        for text, marks in [("a", "true,false,false,true"), ("c", "false,false,true,true")]:
            x, y = find(s, f"\u25cb {text}")
            s.mouse(0, x, y)
            s.mouse(0, x, y, release=True)
            seen = seen + [f"{text}-change:{marks}"]
            check(f"radio: a click on {text}", scratch.await_log("radio", seen), seen)
        # Late reports would come within this while.
        time.sleep(0.3 * PATIENCE)
        check("radio: changes seen once each", scratch.log("radio"), seen)
        check("radio: marks", s.rows()[:3], ["", " \u25cb a   \u25cb b   \u25c9 c", "                    \u25c9 d"])
    end(s, "radio")
finally:
    s.close()


def drag(s, start, moves):
    """The pointer comes over the cell start, presses, moves held through
    moves and is let go at the last one."""
    s.mouse(35, *start)
    s.mouse(0, *start)
    for x, y in moves:
        s.mouse(32, x, y)
    s.mouse(0, *moves[-1], release=True)


# Dragging: a loose base follows the pointer until its right side meets its
# panel's; one whose drag-start actor answers a box stays inside the box. The
# drag actor may report an offset more than once; the drop comes at the release.
s = start("drag", """NOTE
spot: func [face tag] [note rejoin [face/text tag to pair! face/offset]]
view [
    size 40x20
    panel 20x4 [base 3x1 "X" loose on-drag [spot face "@"] on-drop [spot face "-drop@"]]
    return
    panel 24x13 [
        base 3x1 "Y" loose on-drag-start [object [min: 0x0 max: 10x10]]
            on-drag [spot face "@"] on-drop [spot face "-drop@"]
    ]
]
""", 60, 22)
try:
    if not s.wait_for(lambda lines: any("Y" in line for line in lines)):
        failures.append(f"drag: not drawn: {s.rows()}")
    else:
        # X stands at 1x1 in a panel at 1x1: at most 17 to the right.
        x, y = find(s, "X")
        drag(s, (x, y), [(x + i, y) for i in range(1, 26)])
        want = [f"X@{i}x1" for i in range(2, 18)] + ["X-drop@17x1"]
        check("drag: X along the panel", scratch.await_log("drag", want, once), want)
        check("drag: X drawn at the panel's right side", find(s, "X"), (18, 2))
        # Y stands at 1x1 in a panel at 1x6: its box ends at 10x10.
        x, y = find(s, "Y")
        drag(s, (x, y), [(x + i, y + i) for i in range(1, 16)])
        want += [f"Y@{i}x{i}" for i in range(2, 11)] + ["Y-drop@10x10"]
        check("drag: Y inside its box", scratch.await_log("drag", want, once), want)
        check("drag: Y drawn at the box's corner", find(s, "Y"), (11, 16))
    end(s, "drag")
finally:
    s.close()

# The debug handler: nothing while system/view/debug? is off; once it is on,
# a line per event, with the type the handlers before it gave (Enter in a
# field is enter by then, after the change the edited field sends).
s = start("debug", """NOTE
view [f: field on-focus [note "ready"] on-key [if event/key = #"!" [system/view/debug?: true]]]
""", 100, 30)
try:
    scratch.await_log("debug", ["ready"], once)
    s.keys("a")
    if not s.wait_for(lambda lines: any(line.startswith(" a") for line in lines), timeout=20):
        failures.append(f"debug: the field did not take a key: {s.rows()}")
    s.keys("!", "b", "Enter")
    lines = [f'face> type: field event> type: {kind} offset: 0x0 key: {key} flags: []'
             for kind, key in [("key-down", '#"b"'), ("key", '#"b"'), ("key-down", '#"^M"'),
                               ("change", "none"), ("enter", '#"^M"')]]
    s.wait_for(lambda _: lines[-1] in s.history(), timeout=20)
    time.sleep(0.3 * PATIENCE)
    check("debug: the lines", [line for line in s.history() if "face>" in line], lines)
    end(s, "debug")
finally:
    s.close()
    scratch.close()
sys.exit(report(failures))
