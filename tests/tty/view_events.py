"""A view driven in tmux: keys and SGR mouse reports typed into the pane reach
the view's face as events (the face shows the last one), and a print from a
timer appears above the view, which is drawn again below it.

usage: view_events.py VYX_UNIT"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, report  # noqa: E402

unit = sys.argv[1]
failures = []
s = Session("view-events", f"env VYX_TERMINAL_DRIVER=1 {unit} --gtest_filter=TerminalTest.DriverShowsTheLastEvent",
            80, 24)


def label_row():
    for i, row in enumerate(s.rows()):
        if row.startswith(("ready", "key", "down", "up", "click", "over", "time", "wheel")):
            return i, row.rstrip()
    return None, None


def expect(what, want, send):
    send()
    ok = s.wait_for(lambda _: label_row()[1] == want, timeout=60)
    if not ok:
        failures.append(f"{what}: want {want!r}, got {label_row()[1]!r}")


try:
    if not s.wait_for(lambda _: label_row()[1] == "ready", timeout=60):
        failures.append(f"the view did not start: {s.rows()}")
    else:
        expect("Up", "key up 0x0 []", lambda: s.keys("Up"))
        expect("F1", "key F1 0x0 []", lambda: s.keys("F1"))
        expect("é", 'key #"é" 0x0 []', lambda: s.tmux("send-keys", "-t", s.name, "-l", "é"))
        expect("BTab", 'key #"^-" 0x0 [shift]', lambda: s.keys("BTab"))
        expect("Alt+x", 'key #"x" 0x0 [alt]', lambda: s.keys("M-x"))
        # Alt's ESC takes its own letter only, not the key typed after it.
        expect("Alt+z, then y", 'key #"y" 0x0 []', lambda: s.keys("M-z", "y"))
        # The timer prints once, 1.5 s in, and the view moves down a row
        # below the print: the mouse reports wait for it, so that the row
        # they name is the label's.
        if not s.wait_for(lambda _: any(r.startswith("tick from the timer") for r in s.rows()), timeout=60):
            failures.append(f"no print from the timer: {s.rows()}")
        else:
            time.sleep(0.3)
            rows = s.rows()
            tick = next(i for i, r in enumerate(rows) if r.startswith("tick from the timer"))
            row, _ = label_row()
            if row is None or row <= tick:
                failures.append(f"the view is not below the print: {rows}")
            if sum(1 for r in rows if r.startswith("key ")) != 1:
                failures.append(f"the view is drawn more than once: {rows}")
            # Column 3 of the label's row, Shift held: a press, then the release.
            expect("SGR press", "down none 2x0 [shift]",
                   lambda: s.tmux("send-keys", "-t", s.name, "-l", f"\x1b[<4;3;{row + 1}M"))
            expect("SGR release", "click none 2x0 []",
                   lambda: s.tmux("send-keys", "-t", s.name, "-l", f"\x1b[<0;3;{row + 1}m"))
            expect("SGR wheel", "wheel none 5x0 []",
                   lambda: s.tmux("send-keys", "-t", s.name, "-l", f"\x1b[<65;6;{row + 1}M"))
finally:
    s.close()
sys.exit(report(failures))
