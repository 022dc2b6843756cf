#!/usr/bin/env python3
"""Widgets on the terminal, driven in tmux as a person would: fields typed
into, buttons and check boxes pressed with Space or clicked, text lists moved
with the arrow keys, group boxes drawn; the pane and the cursor read back,
what the actors saw written by them to log files.

usage: widgets.py VYX EXAMPLES_DIR
"""
import os
import sys
import time

from session import Scratch, Session

vyx, examples = sys.argv[1], sys.argv[2]
failures = []

# Ctrl-X ends every window below: the window's key actor closes it.
CLOSE = """actors: make object! [on-key: func [f e] [if e/key = #"^X" [unview]]]"""
scratch = Scratch("vyx-widgets-", {"CLOSE": CLOSE})


script, log = scratch.script, scratch.log


def start(name, path, width=40, height=10):
    return Session(name, f"{vyx} {path}; echo EXIT=$?; sleep 60", width, height)


def exited(s):
    return s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30)


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


def click(s, x, y):
    """A left click at the 0-based cell x, y as an SGR mouse report."""
    s.tmux("send-keys", "-t", s.name, "-l", f"\x1b[<0;{x + 1};{y + 1}M")
    s.tmux("send-keys", "-t", s.name, "-l", f"\x1b[<0;{x + 1};{y + 1}m")


def settle():
    time.sleep(0.3)


def close(s, name):
    s.keys("C-x")
    if not exited(s):
        failures.append(f"{name}: did not exit: {s.rows()}")


# A field takes the typed text at its caret (an Alt key types nothing, and
# takes no key after it); a click on a button reads it.
s = start("field-go", script("field-go", """
system/view/platform/mouse-event?: true
view make face! [
    type: 'window size: 20x2
    pane: reduce [
        f: make face! [type: 'field offset: 1x1 size: 10x1 flags: 'focusable]
        make face! [type: 'button offset: 12x1 size: 4x1 text: "Go"
            actors: make object! [on-click: func [b e] [write LOG f/text unview]]]
    ]
]
"""))
try:
    s.wait_for(lambda lines: any("Go" in line for line in lines))
    settle()
    check("field cursor at start", s.cursor(), (1, 1))
    s.keys("a", "M-x", "bc")
    s.wait_for(lambda _: s.rows()[1].startswith(" abc"), timeout=20)
    settle()
    check("field row", s.rows()[1], " abc        Go")
    check("field cursor after typing", s.cursor(), (4, 1))
    click(s, 13, 1)
    exited(s)
    check("field text read by the button", log("field-go"), ["abc"])
    check("field exit", [r for r in s.rows() if r.startswith("EXIT=")], ["EXIT=0"])
finally:
    s.close()

# Editing keys at the ends of the text change nothing; a full field drops
# keys and scrolls its text to keep the caret on its last cell; a wide
# character needs two free cells; Home, End and Delete edit at both ends;
# typing alone runs no on-change.
s = start("field-edit", script("field-edit", """
write LOG ""
view make face! [
    type: 'window size: 12x2
    pane: reduce [
        f: make face! [type: 'field offset: 1x0 size: 10x1 flags: 'focusable
            actors: make object! [on-change: func [f e] [write/append LOG "change "]]]
    ]
    actors: make object! [on-key: func [w e] [if e/key = #"^X" [write/append LOG mold f/text unview]]]
]
"""))
try:
    s.wait_for(lambda lines: True)
    settle()
    s.keys("abc")
    s.wait_for(lambda _: s.rows()[0] == " abc", timeout=20)
    s.keys("C-b", "C-b", "C-b")
    s.wait_for(lambda _: s.cursor() == (1, 0), timeout=20)
    s.keys("BSpace", "Left")
    settle()
    check("start: nothing before the caret", (s.rows()[0], s.cursor()), (" abc", (1, 0)))
    s.keys("C-f", "C-f", "C-f", "Right")
    s.wait_for(lambda _: s.cursor() == (4, 0), timeout=20)
    settle()
    check("end: nothing after the caret", s.cursor(), (4, 0))
    s.keys("-l", "defghi")
    s.keys("-l", "\u4e2d")
    s.keys("jk")
    s.wait_for(lambda _: s.rows()[0] == " bcdefghij", timeout=20)
    settle()
    check("full field", (s.rows()[0], s.cursor()), (" bcdefghij", (10, 0)))
    s.keys("BSpace", "BSpace", "BSpace")
    s.keys("-l", "\u4e2d")
    s.wait_for(lambda _: "\u4e2d" in s.rows()[0], timeout=20)
    settle()
    check("wide character in two free cells", s.rows()[0], " abcdefg\u4e2d")
    # Home and End as this terminal sends them (ESC [ 1 ~, ESC [ 4 ~), Delete
    # at the caret.
    s.keys("Home")
    s.wait_for(lambda _: s.cursor() == (1, 0), timeout=20)
    s.keys("DC", "X")
    s.wait_for(lambda _: s.rows()[0] == " Xbcdefg\u4e2d", timeout=20)
    settle()
    check("home, delete", (s.rows()[0], s.cursor()), (" Xbcdefg\u4e2d", (2, 0)))
    s.keys("End", "Y")
    s.wait_for(lambda _: s.rows()[0] == " bcdefg\u4e2dY", timeout=20)
    settle()
    check("end", (s.rows()[0], s.cursor()), (" bcdefg\u4e2dY", (10, 0)))
    close(s, "field-edit")
    check("field edits", log("field-edit"), ['"Xbcdefg\u4e2dY"'])
finally:
    s.close()

# An area edits lines: End and Down (keeping the column) move the caret, the
# lines scroll to keep it in view, Enter starts a line and Backspace at a
# line's start joins it to the one above; leaving the area sends one change.
s = start("area", script("area", """
write LOG ""
view [
    a: area 12x3 "one^/two^/three^/four" on-change [write/append LOG mold a/text]
    field 5
]
"""))
try:
    s.wait_for(lambda lines: " three" in lines)
    settle()
    check("area: caret at the start", s.cursor(), (1, 1))
    s.keys("End", "X", "Down", "Down", "Down", "Y")
    s.wait_for(lambda lines: " fourY" in lines, timeout=20)
    settle()
    check("area: scrolled to the caret", ([r for r in s.rows() if r][:3], s.cursor()),
          ([" two", " three", " fourY"], (6, 3)))
    s.keys("Enter", "new", "Home", "BSpace")
    s.wait_for(lambda lines: " fourYnew" in lines, timeout=20)
    settle()
    check("area: a line joined", s.cursor(), (6, 2))
    s.keys("Tab")
    s.wait_for(lambda _: log("area"), timeout=20)
    s.keys("Escape")
    exited(s)
    check("area: change", log("area"), ["{oneX^/two^/three^/fourYnew}"])
finally:
    s.close()

# A line longer than the area scrolls sideways to keep the caret in view,
# every line shown from the same column; a click lands on the character
# shown under it.
s = start("area-wide", script("area-wide", """
system/view/platform/mouse-event?: true
write LOG ""
view [
    a: area 8x2 "0123456789ab^/xy" on-change [write/append LOG mold a/text]
    field 3
]
"""))
try:
    s.wait_for(lambda lines: " 01234567" in lines)
    settle()
    s.keys("End")
    s.wait_for(lambda lines: " 56789ab" in lines, timeout=20)
    settle()
    check("area-wide: scrolled to the end", (s.rows()[1:3], s.cursor()), ([" 56789ab", ""], (8, 1)))
    click(s, 3, 1)
    s.keys("Z")
    s.wait_for(lambda lines: " 56Z789ab" in lines, timeout=20)
    settle()
    check("area-wide: typed where clicked", s.cursor(), (4, 1))
    s.keys("Home")
    s.wait_for(lambda lines: " 0123456Z" in lines, timeout=20)
    settle()
    check("area-wide: back at the start", (s.rows()[1:3], s.cursor()), ([" 0123456Z", " xy"], (1, 1)))
    s.keys("Tab")
    s.wait_for(lambda _: log("area-wide"), timeout=20)
    s.keys("Escape")
    exited(s)
    check("area-wide: change", log("area-wide"), ['"0123456Z789ab^/xy"'])
finally:
    s.close()

# A password field shows stars; its text is what was typed.
s = start("password", script("password", """
view make face! [
    type: 'window size: 12x1
    pane: reduce [f: make face! [type: 'field offset: 1x0 size: 10x1 flags: [focusable password]]]
    actors: make object! [on-key: func [w e] [if e/key = #"^X" [write LOG f/text unview]]]
]
"""))
try:
    s.wait_for(lambda lines: True)
    settle()
    s.keys("abc")
    s.wait_for(lambda _: s.rows()[0] == " ***", timeout=20)
    check("password row", s.rows()[0], " ***")
    close(s, "password")
    check("password text", log("password"), ["abc"])
finally:
    s.close()

# A focused button shows in reverse video; Space (its class) and Enter (the standard
# handlers) click it once per key.
s = start("button", script("button", """
write LOG ""
view make face! [
    type: 'window size: 6x1
    pane: reduce [make face! [type: 'button offset: 1x0 size: 3x1 text: "B" flags: 'focusable
        actors: make object! [on-click: func [b e] [write/append LOG "click "]]]]
    CLOSE
]
"""))
try:
    s.wait_for(lambda lines: any("B" in line for line in lines))
    settle()
    row = s.rows(escapes=True)[0]
    check("button reverse video", "\x1b[7mB" in row, True)
    s.keys("Space")
    s.wait_for(lambda _: len(log("button")) == 1, timeout=20)
    s.keys("Enter", "Space")
    s.wait_for(lambda _: len(log("button")) == 3, timeout=20)
    settle()
    close(s, "button")
    check("button clicks", log("button"), ["click", "click", "click"])
finally:
    s.close()

# A tab-panel shows its first page under the titles; Right and Left on it, and
# a click on a title, choose the page, each change said once. A drop-list
# shows the item it selects; Up chooses the one above it, down to the first.
s = start("tabs", script("tabs", """
system/view/platform/mouse-event?: true
write LOG ""
view [
    tp: tab-panel 20x3 ["one" [text "first"] "two" [text "second"]]
        on-change [write/append LOG rejoin ["change:" tp/selected " "]]
    return
    drop-list data ["a" "bee"] select 2 on-change [write/append LOG rejoin ["list:" face/text " "]]
]
"""))
try:
    if s.wait_for(lambda lines: any("first" in line for line in lines)):
        settle()
        check("tabs: first page", [r for r in s.rows() if r][:3], [" <one> two", "   first", " bee"])
        s.keys("Right", "Right")
        s.wait_for(lambda lines: any("second" in line for line in lines), timeout=20)
        settle()
        check("tabs: Right", [r for r in s.rows() if r][:2], ["  one <two>", "   second"])
        click(s, 2, 1)
        s.wait_for(lambda lines: any("first" in line for line in lines), timeout=20)
        settle()
        check("tabs: click on a title", [r for r in s.rows() if r][:2], [" <one> two", "   first"])
        s.keys("Left", "Tab", "Up", "Up")
        s.wait_for(lambda lines: " a" in lines, timeout=20)
        settle()
        check("tabs: the drop-list chose the item above", " a" in s.rows(), True)
    else:
        failures.append(f"tabs: not drawn: {s.rows()}")
    s.keys("Escape")
    exited(s)
    check("tabs: changes", log("tabs"), ["change:2", "change:1", "list:a"])
finally:
    s.close()

# A slider shows a knob at its data's share of its width; Left and Right move
# it a cell, End to the end, a click to the cell clicked, each move a change.
# A toggle is a check box.
s = start("slider", script("slider", """
system/view/platform/mouse-event?: true
write LOG ""
view [
    slider 11 20% on-change [write/append LOG rejoin [face/data " "]]
    toggle "tog" on-change [write/append LOG rejoin [face/data " "]]
]
"""))
try:
    if s.wait_for(lambda lines: any("\u25cf" in line for line in lines)):
        settle()
        row = next(r for r in s.rows() if "\u25cf" in r)
        check("slider: knob at 20%", row, " \u2500\u2500\u25cf" + "\u2500" * 8 + " \u2610 tog")
        s.keys("Right", "End")
        s.wait_for(lambda _: len(log("slider")) == 2, timeout=20)
        settle()
        check("slider: at the end", next(r for r in s.rows() if "\u25cf" in r)[:12], " " + "\u2500" * 10 + "\u25cf")
        click(s, 6, 1)
        s.keys("Tab", "Space")
        s.wait_for(lambda _: len(log("slider")) == 4, timeout=20)
    else:
        failures.append(f"slider: not drawn: {s.rows()}")
    s.keys("Escape")
    exited(s)
    check("slider: changes", log("slider"), ["30%", "100%", "50%", "true"])
finally:
    s.close()

# A scroller shows a thumb on a track between two arrows, across or, when
# taller than wide, down. Right moves the thumb a step, End to the end, a
# click on an arrow a step and one on the track to the cell clicked; each
# move is a change.
s = start("scroller", script("scroller", """
system/view/platform/mouse-event?: true
write LOG ""
view [
    scroller 7x1 on-change [write/append LOG rejoin [face/data " "]]
    scroller 1x5 data 0.5
]
"""))
try:
    if s.wait_for(lambda lines: any("\u25c0" in line for line in lines)):
        settle()
        check("scroller: across and down", s.rows()[1:6],
              [" \u25c0\u2588\u2591\u2591\u2591\u2591\u25b6 \u25b2", "         \u2591", "         \u2588",
               "         \u2591", "         \u25bc"])
        s.keys("Right", "End")
        s.wait_for(lambda _: len(log("scroller")) == 2, timeout=20)
        settle()
        check("scroller: at the end", s.rows()[1][:8], " \u25c0\u2591\u2591\u2591\u2591\u2588\u25b6")
        click(s, 1, 1)
        s.wait_for(lambda _: len(log("scroller")) == 3, timeout=20)
        click(s, 4, 1)
        s.wait_for(lambda _: len(log("scroller")) == 4, timeout=20)
        settle()
        check("scroller: at the middle", s.rows()[1][:8], " \u25c0\u2591\u2591\u2588\u2591\u2591\u25b6")
    else:
        failures.append(f"scroller: not drawn: {s.rows()}")
    s.keys("Escape")
    exited(s)
    check("scroller: changes", log("scroller"), ["0.1", "1.0", "0.9", "0.5"])
finally:
    s.close()

# A check box with data none turns true on the first Space and says so once.
s = start("check", script("check", """
write LOG ""
view make face! [
    type: 'window size: 12x1
    pane: reduce [c: make face! [type: 'check offset: 1x0 size: 10x1 text: "Hello" flags: 'focusable
        actors: make object! [on-change: func [f e] [write/append LOG rejoin [mold f/data " "]]]]]
    CLOSE
]
"""))
try:
    s.wait_for(lambda lines: any("Hello" in line for line in lines))
    settle()
    check("check unmarked", s.rows()[0], " \u2610 Hello")
    s.keys("Space")
    s.wait_for(lambda _: "\U0001F795" in s.rows()[0], timeout=20)
    settle()
    check("check marked", s.rows()[0].replace(" ", ""), "\U0001F795Hello")
    close(s, "check")
    check("check change", log("check"), ["true"])
finally:
    s.close()

# A click on a radio sets it and clears the other radios of its pane, not the check box.
s = start("radio", script("radio", """
system/view/platform/mouse-event?: true
view make face! [
    type: 'window size: 20x1
    pane: reduce [
        r1: make face! [type: 'radio offset: 0x0 size: 5x1 text: "a"]
        r2: make face! [type: 'radio offset: 5x0 size: 5x1 text: "b" data: true]
        c: make face! [type: 'check offset: 10x0 size: 5x1 text: "c" data: true]
    ]
    actors: make object! [on-key: func [w e] [if e/key = #"^X" [write LOG mold reduce [r1/data r2/data c/data] unview]]]
]
"""))
try:
    s.wait_for(lambda lines: any("\u25c9 b" in line for line in lines))
    click(s, 1, 0)
    s.wait_for(lambda _: s.rows()[0].startswith("\u25c9 a  \u25cb b"), timeout=20)
    settle()
    check("radio marks", s.rows()[0].startswith("\u25c9 a  \u25cb b"), True)
    close(s, "radio")
    check("radio data", log("radio"), ["[true", "false", "true]"])
finally:
    s.close()

# A text list: no row highlighted without the focus; with it, Up and Down move
# the selection within the items and send select, then change.
s = start("list", script("list", """
write LOG ""
note: func [f e] [write/append LOG rejoin [e/type " " e/picked " "]]
view make face! [
    type: 'window size: 20x6
    pane: reduce [
        make face! [type: 'text-list offset: 0x0 size: 8x3 data: ["x" "y"]]
        l: make face! [type: 'text-list offset: 10x0 size: 8x3 data: ["a" "b" "c"] flags: 'focusable
            actors: make object! [on-select: :note on-change: :note]]
    ]
    CLOSE
]
"""))
try:
    s.wait_for(lambda lines: any("a" in line for line in lines))
    settle()
    rows = s.rows(escapes=True)
    check("list: no focus, no highlight", "\x1b[7mx" in rows[0], False)
    check("list: the focused one highlights row 1", "\x1b[7ma" in rows[0], True)
    s.keys("Up")
    s.keys("Down")
    s.wait_for(lambda _: "\x1b[7mb" in s.rows(escapes=True)[1], timeout=20)
    s.keys("Down", "Down")
    settle()
    close(s, "list")
    check("list events", log("list"), ["select", "2", "change", "2", "select", "3", "change", "3"])
finally:
    s.close()

# An on-select that sets `selected` itself keeps its own choice and stops the change.
s = start("list-own", script("list-own", """
write LOG ""
view make face! [
    type: 'window size: 10x3
    pane: reduce [
        l: make face! [type: 'text-list offset: 0x0 size: 8x3 data: ["a" "b" "c"] flags: 'focusable
            actors: make object! [
                on-select: func [f e] [f/selected: 3]
                on-change: func [f e] [write/append LOG "change "]
            ]]
    ]
    actors: make object! [on-key: func [w e] [if e/key = #"^X" [write LOG l/selected unview]]]
]
"""))
try:
    s.wait_for(lambda lines: any("a" in line for line in lines))
    settle()
    s.keys("Down")
    s.wait_for(lambda _: "\x1b[7mc" in s.rows(escapes=True)[2], timeout=20)
    close(s, "list-own")
    check("list keeps the actor's choice", log("list-own"), ["3"])
finally:
    s.close()

# A list longer than its face scrolls: five Downs from row 1 show items 2 to 6.
s = start("list-scroll", script("list-scroll", """
view make face! [
    type: 'window size: 20x5
    pane: reduce [make face! [type: 'text-list size: 20x5 flags: 'focusable
        data: collect [repeat i 20 [keep rejoin ["item " i]]]]]
    CLOSE
]
"""))
try:
    s.wait_for(lambda lines: "item 1" in lines)
    settle()
    for _ in range(5):
        s.keys("Down")
    s.wait_for(lambda lines: lines[:1] == ["item 2"], timeout=20)
    settle()
    check("list scrolled", s.rows()[:5], ["item 2", "item 3", "item 4", "item 5", "item 6"])
    # End, Page Up, Home and Page Down move the selection; the list scrolls
    # just enough to show it.
    for key, first, selected in (("End", 16, 20), ("PPage", 15, 15), ("Home", 1, 1), ("NPage", 2, 6)):
        s.keys(key)
        want = [f"item {i}" for i in range(first, first + 5)]
        s.wait_for(lambda lines: lines[:5] == want, timeout=20)
        settle()
        rows = s.rows(escapes=True)
        check(f"list after {key}", (s.rows()[:5], f"\x1b[7mitem {selected}" in rows[selected - first]),
              (want, True))
    close(s, "list-scroll")
finally:
    s.close()

# Group boxes: square and round corners, a title, a coloured border.
s = start("group", script("group", """
view make face! [
    type: 'window size: 26x4
    pane: reduce [
        make face! [type: 'group-box size: 12x4 text: "T"]
        make face! [type: 'group-box offset: 13x0 size: 12x4 text: "R"
            options: [border-corners: round border-color: 255.0.0]]
    ]
    CLOSE
]
"""), width=40, height=8)
try:
    s.wait_for(lambda lines: any("T" in line for line in lines))
    settle()
    rows = s.rows()
    check("group rows", rows[:4], [
        "\u250cT\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510 \u256dR" + "\u2500" * 9 + "\u256e",
        "\u2502          \u2502 \u2502          \u2502",
        "\u2502          \u2502 \u2502          \u2502",
        "\u2514" + "\u2500" * 10 + "\u2518 \u2570" + "\u2500" * 10 + "\u256f",
    ])
    check("group border colour", "\x1b[38;5;196m\u256d" in s.rows(escapes=True)[0]
          or "\x1b[38;2;255;0;0m\u256d" in s.rows(escapes=True)[0], True)
    close(s, "group")
finally:
    s.close()

# A builder that raises: the report is printed above the UI, which still takes keys.
s = start("builder-error", script("builder-error", """
TUI-helpers/make-checkbox-ui: func [face] [do make error! "no mark today"]
view make face! [
    type: 'window size: 12x1
    pane: reduce [make face! [type: 'check offset: 1x0 size: 10x1 text: "Hi" flags: 'focusable]]
    actors: make object! [on-key: func [w e] [if e/key = #"^X" [write LOG "closed" unview]]]
]
"""))
try:
    s.wait_for(lambda lines: any("no mark today" in line for line in lines))
    settle()
    check("builder error report above the UI", s.rows()[0], "*** User Error: no mark today")
    s.keys("Space")
    s.wait_for(lambda lines: len([l for l in lines if "no mark today" in l]) >= 4, timeout=20)
    close(s, "builder-error")
    check("builder error still takes keys", log("builder-error"), ["closed"])
finally:
    s.close()

# The to-do example by keyboard alone: three tasks added with Enter in the
# field, Tab on to the list (made empty, its selection is 0), Down twice to
# the second task, Tab to Done and Space.
s = start("todo", os.path.join(examples, "gui", "todo.vyx"), width=40, height=16)
try:
    s.wait_for(lambda lines: any("Add" in line for line in lines))
    for n, task in enumerate(["milk", "bread", "eggs"]):
        s.keys("-l", task)
        s.wait_for(lambda _: s.rows()[1].startswith(" " + task), timeout=20)
        s.keys("Enter")
        if not s.wait_for(lambda lines: f" 0 of {n + 1} done           Quit" in lines
                          and not s.rows()[1].startswith(" " + task), timeout=20):
            failures.append(f"todo: Enter did not add {task}: {s.rows()}")
    s.keys("Tab", "Tab", "Down", "Down", "Tab", "Space")
    s.wait_for(lambda lines: " 1 of 3 done           Quit" in lines, timeout=20)
    rows = s.rows()
    check("todo rows", rows[3:6], [" [ ] milk", " [x] bread", " [ ] eggs"])
    check("todo bar", rows[10:13], [" \U0001F795 Done", " [#########                 ]",
                                     " 1 of 3 done           Quit"])
    close(s, "todo")
finally:
    s.close()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("widgets: all checks passed")
