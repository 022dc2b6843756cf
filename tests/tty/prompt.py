#!/usr/bin/env python3
"""On a terminal the console prompts with ">> " and shows the continuation cue
while a block is open. Drives vyx inside tmux as a person would.

usage: prompt.py VYX
"""
import sys
import time

from session import Session, report

vyx = sys.argv[1]


def wait_for(s, text, timeout=10):
    """Waits until a line of the screen is `text` or, for longer texts, holds it."""
    s.wait_for(lambda lines: any(line == text or (len(text) > 1 and text in line) for line in lines), timeout)


s = Session("prompt", vyx, 100, 20)
try:
    wait_for(s, ">>")
    # Type each line once the console has answered the one before, as a person would.
    # (The cue's trailing spaces are not on the captured screen: it reads "[".)
    for keys, answer in [("1 + 2", "== 3"), ("[1", "["), ("2]", "== [1")]:
        s.type_line(keys)
        wait_for(s, answer)
    time.sleep(0.3)
    lines = s.screen()
    want = ["--== Vyx 0.1.0 ==--", "Type HELP for starting information.", ">> 1 + 2", "== 3", ">> [1",
            "[    2]", "== [1", "2]", ">>"]
    failures = [] if lines == want else ["expected:\n  " + "\n  ".join(want) + "\ngot:\n  " + "\n  ".join(lines)]
finally:
    s.close()
sys.exit(report(failures))
