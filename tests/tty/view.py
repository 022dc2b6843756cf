#!/usr/bin/env python3
"""Face trees put on the terminal by view, driven in tmux as a person would:
keys and mouse reports typed into the pane, the screen and the terminal's modes
read back, what the actors saw written by them to log files.

usage: view.py VYX EXAMPLES_DIR
"""
import os
import sys
import time

from session import Scratch, Session, report

vyx, examples = sys.argv[1], sys.argv[2]
failures = []
scratch = Scratch("vyx-view-")


script, log = scratch.script, scratch.log


def start(name, path, width=40, height=10, env=""):
    s = Session(name, f"{env} {vyx} {path}; echo EXIT=$?; sleep 60", width, height)
    return s


def modes(s):
    return s.tmux("display-message", "-p", "-t", s.name, "#{alternate_on} #{mouse_any_flag} #{cursor_flag}").split()


def exited(s):
    return s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30)


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


def sgr(s, text):
    s.tmux("send-keys", "-t", s.name, "-l", text)


# An inline window: drawn where the cursor was, no cursor, keys to the window's actor.
s = start("view-hello", script("hello", """
write LOG ""
view make face! [
    type: 'window size: 12x3
    pane: reduce [make face! [type: 'text offset: 1x1 size: 10x1 text: "Hello"]]
    actors: make object! [on-key: func [face event] [
        write/append LOG rejoin [form event/key newline]
        if event/key = #"q" [unview]
    ]]
]
"""))
try:
    if not s.wait_for(lambda lines: " Hello" in lines):
        failures.append(f"hello: not drawn: {s.rows()}")
    check("hello rows", s.rows()[:3], ["", " Hello", ""])
    check("hello cursor", modes(s)[2], "0")
    s.keys("x")
    s.wait_for(lambda _: log("hello") == ["x"], timeout=20)
    s.keys("q")
    exited(s)
    check("hello keys", log("hello"), ["x", "q"])
    check("hello exit", s.rows()[3], "EXIT=0")
finally:
    s.close()

# Full screen with the mouse: the alternate screen and mouse reporting while
# the view runs; quit in an actor gives the terminal back.
s = start("view-mouse", script("mouse", """
write LOG ""
system/view/platform/mouse-event?: true
note: func [f e] [write/append LOG rejoin [form e/type newline]]
view make face! [
    type: 'window size: 20x4 flags: 'fullscreen
    pane: reduce [make face! [
        type: 'base offset: 1x1 size: 10x1 text: "press"
        actors: make object! [on-down: :note on-up: :note on-click: :note]
    ]]
    actors: make object! [on-key: func [f e] [if e/key = #"q" [quit]]]
]
"""))
try:
    s.wait_for(lambda lines: " press" in lines)
    check("mouse modes while viewing", modes(s)[:2], ["1", "1"])
    sgr(s, "\x1b[<0;3;2M")
    sgr(s, "\x1b[<0;3;2m")
    s.wait_for(lambda _: len(log("mouse")) == 3, timeout=20)
    check("mouse events", log("mouse"), ["down", "up", "click"])
    s.keys("q")
    exited(s)
    check("mouse modes after quit", modes(s), ["0", "0", "1"])
    check("mouse exit", [r for r in s.rows() if r][:1], ["EXIT=0"])
finally:
    s.close()

# Removing a realised face from the pane keeps the view open.
s = start("view-remove", script("remove", """
write LOG ""
system/view/platform/mouse-event?: true
other: make face! [type: 'text offset: 1x2 size: 6x1 text: "other"]
view make face! [
    type: 'window size: 20x4
    pane: reduce [
        make face! [
            type: 'base offset: 1x1 size: 10x1 text: "remove"
            actors: make object! [on-click: func [f e] [
                remove find f/parent/pane other
                write/append LOG rejoin ["removed " mold other/state newline]
            ]]
        ]
        other
    ]
    actors: make object! [on-key: func [f e] [
        write/append LOG rejoin ["key " form e/key newline]
        if e/key = #"q" [unview]
    ]]
]
"""))
try:
    s.wait_for(lambda lines: " other" in lines)
    sgr(s, "\x1b[<0;3;2M")
    sgr(s, "\x1b[<0;3;2m")
    if not s.wait_for(lambda lines: " other" not in lines, timeout=20):
        failures.append(f"remove: the face is still drawn: {s.rows()}")
    s.keys("a")
    s.wait_for(lambda _: "a" in log("remove"), timeout=20)
    s.keys("q")
    exited(s)
    check("remove log", log("remove"), ["removed", "none", "key", "a", "key", "q"])
finally:
    s.close()

# Printing from an actor: the text lands above the UI, which is drawn again below it.
s = start("view-print", script("print", """
view make face! [
    type: 'window size: 12x2
    pane: reduce [make face! [type: 'text offset: 1x0 size: 10x1 text: "UI here"]]
    actors: make object! [on-key: func [f e] [
        either e/key = #"q" [unview] [print rejoin ["printed " form e/key]]
    ]]
]
"""))
try:
    s.wait_for(lambda lines: " UI here" in lines)
    s.keys("a")
    s.wait_for(lambda lines: "printed a" in lines, timeout=20)
    s.keys("b")
    s.wait_for(lambda lines: "printed b" in lines, timeout=20)
    time.sleep(0.3)
    check("print rows", s.rows()[:3], ["printed a", "printed b", " UI here"])
    s.keys("q")
    exited(s)
finally:
    s.close()

# A view that failed half made leaves nothing behind: a window shown without
# waiting is drawn, and redrawn by each wait while the script computes; a
# blocking view over it is drawn and closes; do-events over a window shown
# without waiting, ended by Escape, answers that input was pending; the
# cursor is shown again when the script ends.
s = start("view-after", script("after", """
write LOG ""
print try [view [text "a" base rate 0]]
w: view/no-wait [t: text "tick 0"]
repeat i 40 [t/text: rejoin ["tick " i] wait 0.05]
view [text "second" button "close" [unview]]
unview/only w
view/no-wait [text "third"]
write LOG mold do-events
print "end"
"""), 60, 12)
try:
    if not s.wait_for(lambda lines: any(line.startswith(" tick ") and line != " tick 0" for line in lines)):
        failures.append(f"after: the window shown without waiting is not drawn: {s.rows()}")
    check("after: the failed view's error", s.rows()[0], "*** Script Error: VIEW - invalid rate value: 0")
    if s.wait_for(lambda lines: any(line.startswith(" second") and "close" in line for line in lines)):
        s.keys("Enter")
    else:
        failures.append(f"after: the blocking view is not drawn: {s.rows()}")
    if s.wait_for(lambda lines: " third" in lines):
        s.keys("Escape")
    else:
        failures.append(f"after: the third window is not drawn: {s.rows()}")
    exited(s)
    check("after: do-events answered", log("after"), ["true"])
    check("after: end and exit", [r for r in s.rows() if r in ("end", "EXIT=0")], ["end", "EXIT=0"])
    check("after: cursor shown", modes(s)[2], "1")
finally:
    s.close()

# do-events over two windows shown without waiting: closing the newest leaves
# the loop running for the other; a stop-events there ends it with the window
# still open; a view over it returns when its own window closes.
s = start("view-several", script("several", """
write LOG ""
note: func [text] [write/append LOG rejoin [text " "]]
view/no-wait [text "one" button "stop" [stop-events]]
view/no-wait [text "two"]
note "shown"
do-events
note rejoin ["stopped:" length? system/view/screens/1/pane]
view [text "three"]
note "viewed"
do-events
note "end"
"""))
try:
    s.wait_for(lambda lines: " two" in lines)
    s.keys("Escape")
    if not s.wait_for(lambda lines: any(line.startswith(" one") for line in lines)):
        failures.append(f"several: the older window is not drawn: {s.rows()}")
    time.sleep(0.5)
    check("several: the loop goes on", log("several"), ["shown"])
    s.keys("Enter")
    s.wait_for(lambda lines: " three" in lines)
    check("several: stopped", log("several"), ["shown", "stopped:1"])
    s.keys("Escape")
    s.wait_for(lambda lines: any(line.startswith(" one") for line in lines))
    s.wait_for(lambda _: len(log("several")) == 3, timeout=20)
    check("several: view returns", log("several"), ["shown", "stopped:1", "viewed"])
    s.keys("Escape")
    exited(s)
    check("several: the last window ends the loop", log("several"), ["shown", "stopped:1", "viewed", "end"])
finally:
    s.close()

# Clicks land after the terminal scrolled the UI up: 30 lines printed before
# an inline view in a 20-row pane; an actor's print scrolls it once more; a
# later full-screen view counts from its top row. A print in the full-screen
# view is kept on the main screen, found there once the view ends.
s = start("view-scrolled", script("scrolled", """
write LOG ""
note: func [text] [write/append LOG rejoin [text " "]]
repeat i 30 [print ["line" i]]
system/view/platform/mouse-event?: true
view [base 20x2 "B" on-down [note rejoin ["down:" event/offset] print "moved"] button "x" [unview]]
view/flags [base 20x2 "F" on-down [note rejoin ["fs:" event/offset] print "fs-printed"] button "y" [unview]] [fullscreen]
print "end"
"""), 60, 20)


def at(s, text):
    """The 0-based column and row where text first stands on the pane."""
    for y, row in enumerate(s.rows()):
        if text in row:
            return row.index(text), y
    return None


def click(s, x, y):
    sgr(s, f"\x1b[<0;{x + 1};{y + 1}M")
    sgr(s, f"\x1b[<0;{x + 1};{y + 1}m")


try:
    if s.wait_for(lambda lines: " B                    x" in lines):
        x, y = at(s, " B ")
        click(s, x + 1, y)
        s.wait_for(lambda _: log("scrolled") == ["down:0x0"], timeout=20)
        s.wait_for(lambda lines: "moved" in lines, timeout=20)
        time.sleep(0.3)
        x, y = at(s, " B ")
        click(s, x + 5, y + 1)
        s.wait_for(lambda _: len(log("scrolled")) == 2, timeout=20)
        s.keys("Enter")
    if s.wait_for(lambda lines: " F                    y" in lines):
        x, y = at(s, " F ")
        click(s, x + 1, y)
        s.wait_for(lambda _: len(log("scrolled")) == 3, timeout=20)
        time.sleep(0.3)
        s.keys("Enter")
    exited(s)
    check("scrolled: clicks", log("scrolled"), ["down:0x0", "down:4x1", "fs:0x0"])
    check("scrolled: the full-screen print kept", [r for r in s.history() if r in ("fs-printed", "end")],
          ["fs-printed", "end"])
finally:
    s.close()

# A draw error of a later frame and a line asked for by an actor are written
# above the UI as prints are, and the UI is drawn once, below them.
s = start("view-report", script("report", """
view [b: base 10x1 button "bad" [b/draw: [box 1x1]] button "q" [x: ask "name? " print ["got" x]]]
print "end"
"""), 60, 12)
try:
    if s.wait_for(lambda lines: any("bad   q" in line for line in lines)):
        s.keys("Enter")
        s.wait_for(lambda lines: any("DRAW - invalid input" in line for line in lines), timeout=20)
        s.keys("Tab", "Enter")
        if s.wait_for(lambda lines: "name?" in lines, timeout=20):
            s.keys("-l", "bob")
            s.keys("Enter")
        s.wait_for(lambda lines: "got bob" in lines, timeout=20)
        time.sleep(0.3)
        rows = [r for r in s.rows() if r]
        check("report: rows", rows[:1] + rows[3:], ["*** Script Error: DRAW - invalid input at: [box 1x1]",
                                                     "name? bob", "got bob", "            bad   q"])
    s.keys("Escape")
    exited(s)
finally:
    s.close()

# With no terminal on standard input, a view that no timer can close returns
# at once, saying so; one whose timer stops returns then; help of an image
# gives its short form.
s = start("view-no-keys", script("no-keys", """
view [text "no keys"]
print "one"
n: 0
view [text "tick" rate 20 on-time [n: n + 1 if n = 3 [face/rate: none]]]
print ["two" n]
i: make image! 2x2 help i
""") + " < /dev/null", 80, 12)
try:
    exited(s)
    said = "view: input is not a terminal and no timer runs: not waiting for the window"
    check("no keys: lines", [r.strip() for r in s.rows() if r.strip() and "tick" not in r and "no keys" not in r],
          [said, "one", said, "two 3", "size: 2x2", "EXIT=0"])
finally:
    s.close()

# An image as half-block cells in palette colours.
s = start("view-image", script("image", """
view make face! [
    type: 'window size: 6x3
    pane: reduce [make face! [type: 'base offset: 1x0 size: 4x2 image: make image! [4x4 255.0.0]]]
    actors: make object! [on-key: func [f e] [if e/key = #"q" [unview]]]
]
"""), env="env TERM=xterm-256color COLORTERM=")
try:
    s.wait_for(lambda lines: any("\u2584" in line for line in lines))
    red = " \x1b[38;5;196m\x1b[48;5;196m" + "\u2584" * 4
    # (tmux writes the return to the default style where the next row starts
    # when the row before ends in colour.)
    rows = [r.removeprefix("\x1b[39m\x1b[49m") for r in s.rows(escapes=True)]
    check("image rows", [r.startswith(red) for r in rows[:2]], [True, True])
    s.keys("q")
    exited(s)
finally:
    s.close()

# A resized terminal reaches the window's on-resize and the first screen.
s = start("view-resize", script("resize", """
write LOG ""
view make face! [
    type: 'window size: 12x2
    pane: reduce [make face! [type: 'text offset: 1x0 size: 10x1 text: "sized"]]
    actors: make object! [
        on-resize: func [f e] [write/append LOG rejoin [mold e/offset " " mold system/view/screens/1/size newline]]
        on-key: func [f e] [if e/key = #"q" [unview]]
    ]
]
"""), 80, 24)
try:
    s.wait_for(lambda lines: " sized" in lines)
    s.resize(100, 24)
    s.wait_for(lambda _: log("resize"), timeout=20)
    check("resize log", log("resize"), ["100x24", "100x24"])
    s.keys("q")
    exited(s)
finally:
    s.close()

# Narrowed under an inline view, the terminal rewraps the rows that no longer
# fit (tmux keeps the cursor's row, pushing what is above into its history):
# the view is drawn again whole, from where its top now is, once, and what it
# draws next lands on its rows.
s = start("view-narrowed", script("narrowed", """
print "before"
view make face! [
    type: 'window size: 40x5
    pane: reduce [
        make face! [type: 'text offset: 1x0 size: 20x1 text: "top"]
        make face! [type: 'base offset: 0x1 size: 40x2 color: 128.128.128 text: "wide"]
        make face! [type: 'text offset: 1x4 size: 20x1 text: "end"]
    ]
    actors: make object! [on-key: func [f e] [either e/key = #"q" [unview] [f/pane/1/text: "typed"]]]
]
"""), 60, 20)


def view_rows(s):
    rows = s.rows()
    top = [i for i, r in enumerate(rows) if r in (" top", " typed")]
    return [rows[i:i + 5] for i in top] + [[r for r in rows if r == " end"]]


try:
    shown = [" top", "wide", "", "", " end"]
    s.wait_for(lambda _: view_rows(s) == [shown, [" end"]])
    s.resize(25, 20)
    s.wait_for(lambda _: view_rows(s) == [shown, [" end"]], timeout=20)
    check("narrowed rows", view_rows(s), [shown, [" end"]])
    s.keys("x")
    s.wait_for(lambda _: view_rows(s)[0][0] == " typed", timeout=20)
    check("narrowed, then drawn", view_rows(s), [[" typed"] + shown[1:], [" end"]])
    s.keys("q")
    exited(s)
finally:
    s.close()

# Shrunk under a full-screen view, the terminal moves its lines up to keep
# the cursor's row: the view drawn again leaves nothing of the old rows.
s = start("view-shrunk", script("shrunk", """
view/flags [size 100x30 at 1x1 text "topleft" at 2x25 text "bottom" on-key [unview]] [fullscreen]
"""), 60, 40)
try:
    s.wait_for(lambda lines: " topleft" in lines and "  bottom" in lines)
    s.resize(30, 12)
    s.wait_for(lambda lines: lines == [" topleft"], timeout=20)
    check("shrunk rows", s.screen(), [" topleft"])
    s.keys("q")
    exited(s)
finally:
    s.close()

# Combining marks share the cell of the character before them, in a whole
# frame and in a frame that writes only what changed; the columns after them
# stay where they were counted.
s = start("view-marks", script("marks", """
view make face! [
    type: 'window size: 20x2
    pane: reduce [
        make face! [type: 'text offset: 1x0 size: 10x1 text: "cafe^(301)s"]
        make face! [type: 'text offset: 12x0 size: 3x1 text: "|"]
    ]
    actors: make object! [on-key: func [f e] [
        either e/key = #"q" [unview] [f/pane/1/text: "nai^(308)ve e^(301)^(302)"]
    ]]
]
"""))
try:
    s.wait_for(lambda lines: " cafe\u0301s" in "".join(lines))
    check("marks drawn", s.rows()[0], " cafe\u0301s      |")
    s.keys("x")
    s.wait_for(lambda lines: "nai\u0308ve" in "".join(lines), timeout=20)
    check("marks changed", s.rows()[0], " nai\u0308ve e\u0301\u0302    |")
    s.keys("q")
    exited(s)
finally:
    s.close()

# The clock example: its time changes on its own; q ends it.
s = start("view-clock", os.path.join(examples, "gui", "clock.vyx"))
try:
    s.wait_for(lambda lines: "  q: quit" in lines)
    first = s.rows()[1]
    if not s.wait_for(lambda _: s.rows()[1] != first, timeout=20):
        failures.append(f"clock: the time did not change: {first!r}")
    s.keys("q")
    exited(s)
    check("clock exit", [r for r in s.rows() if r.startswith("EXIT")], ["EXIT=0"])
finally:
    s.close()

sys.exit(report(failures))
