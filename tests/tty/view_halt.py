#!/usr/bin/env python3
"""A halt or a quit in an actor is never swallowed by an event loop, however
deep: a halt in a window opened by another window's actor leaves both loops,
closes both windows and the console prints "(halted)" and takes the next
line, and so does Ctrl-C while windows wait for keys; a quit there ends
the process with its status. An error in an actor is reported and the window
stays.

usage: view_halt.py VYX
"""
import os
import shutil
import sys

from session import Scratch, Session, report

vyx = os.path.abspath(sys.argv[1])
failures = []


def wait_line(s, text, what, timeout=30):
    if not s.wait_for(lambda lines: text in lines, timeout):
        failures.append(f"{what}: no line {text!r} in\n  " + "\n  ".join(s.screen()))
        return False
    return True


s = Session("halt", vyx, 80, 24)
try:
    wait_line(s, ">>", "the prompt")
    # A window opened by another's button; in it a key that halts, by its
    # button's actor (Space) or by Ctrl-C while both windows wait for keys.
    scenes = [("A", "B", "halt", "Space", "1 + 2", "== 3", "a halt two loops deep"),
              ("C", "D", "", "C-c", "1 + 3", "== 4", "Ctrl-C two loops deep")]
    for n, (outer, inner, actor, key, entry, answer, what) in enumerate(scenes, 1):
        s.type_line(f'view [button "{outer}" [view [button "{inner}" [{actor}]]]]')
        s.wait_for(lambda lines: f" {outer}" in lines, 30)
        s.keys("Space")
        s.wait_for(lambda lines: f" {inner}" in lines, 30)
        s.keys(key)
        if not s.wait_for(lambda lines: lines.count("(halted)") == n, 30):
            failures.append(f"{what}: no new line '(halted)' in\n  " + "\n  ".join(s.screen()))
            continue
        s.type_line(entry)
        wait_line(s, answer, f"the console after {what}")
    # The windows a halt closed are no longer in their screen's pane.
    s.type_line("length? system/view/screens/1/pane")
    wait_line(s, "== 0", "no window left open after the halts")
    # An error in an actor leaves the window up: a second Space runs it again.
    s.type_line('view [button "E" [print "ran" 1 / 0]]')
    s.wait_for(lambda lines: " E" in lines, 30)
    s.keys("Space")
    wait_line(s, "*** Math Error: attempt to divide by zero", "an actor's error")
    s.keys("Escape")
    s.wait_for(lambda lines: lines[-1:] == [">>"], 30)
    s.type_line("print 4 + 4")
    wait_line(s, "8", "the console after an error and Escape")
finally:
    s.close()

scratch = Scratch("vyx-halt-")
script = scratch.script("quit", 'view [button "A" [view [button "Q" [quit/return 3]]]]\nprint "after"\n')
q = Session("quit", f"{vyx} {script}; echo EXIT=$?; sleep 60", 80, 24)
try:
    q.wait_for(lambda lines: " A" in lines, 30)
    q.keys("Space")
    q.wait_for(lambda lines: " Q" in lines, 30)
    q.keys("Space")
    if wait_line(q, "EXIT=3", "a quit two loops deep") and "after" in q.screen():
        failures.append("the script went on after quit")
finally:
    q.close()
    shutil.rmtree(scratch.dir, ignore_errors=True)
sys.exit(report(failures))
