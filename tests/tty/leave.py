#!/usr/bin/env python3
"""Leaving the console from its line editor: Ctrl-D on an empty line, Ctrl-C,
quit (what the settings file keeps of the history) and a kill during an edit,
after which the shell's terminal is as it was. Drives vyx inside tmux with a
fresh home.

usage: leave.py VYX
"""
import os
import shutil
import sys
import tempfile
import time

from session import Session, report

vyx = os.path.abspath(sys.argv[1])
failures = []


def history(home):
    """The history block of the settings file, as its text."""
    path = os.path.join(home, ".vyx", "Vyx-Console", "console-cfg.vyx")
    if not os.path.exists(path):
        return None
    text = open(path).read()
    at = text.find("history:")
    return " ".join(text[at:].split()) if at >= 0 else None


# Keys typed, the status the shell reports, and what the kept history holds
# and must not hold.
cases = [
    ("ctrl-d", [["C-d"]], "status 0", [], []),
    ("ctrl-c", [["-l", "1 + 1"], ["Enter"], ["-l", "abc"], ["C-c"]], "status 0", ['"1 + 1"'], ['"abc"']),
    ("quit", [["-l", "1 + 1"], ["Enter"], ["-l", "1 + 1"], ["Enter"], ["Enter"], ["-l", "quit"], ["Enter"]],
     "status 0", ['history: ["quit" "1 + 1"]'], []),
    # An entry of several lines is one entry of the history.
    ("multi-line", [["-l", "["], ["Enter"], ["-l", "1"], ["Enter"], ["-l", "]"], ["Enter"], ["-l", "quit"], ["Enter"]],
     "status 0", ['history: ["quit" "[^/1^/]"]'], []),
]
for name, steps, status, kept, dropped in cases:
    home = tempfile.mkdtemp(prefix="vyx-home-")
    s = Session(name, f"cd {home} && HOME={home} {vyx}; echo status $?; sleep 60", 60, 20)
    try:
        s.wait_for(lambda rows: rows and rows[-1] == ">>")
        for i, keys in enumerate(steps):
            s.keys(*keys)
            # The Enter that ends the console brings no prompt back: waiting
            # for one would outlast the shell's sleep in a stressed run.
            if keys == ["Enter"] and i < len(steps) - 1:
                s.wait_for(lambda rows: rows and rows[-1] in (">>", "["), 20)
        if not s.wait_for(lambda rows: any(r.startswith("status") for r in rows), 30):
            failures.append(f"{name}: did not end: {s.screen()}")
            continue
        got = [r for r in s.screen() if r.startswith("status")][0]
        if got != status:
            failures.append(f"{name}: {got}, expected {status}")
        h = history(home) or ""
        for want in kept:
            if want not in h:
                failures.append(f"{name}: the history {h!r} lacks {want}")
        for unwanted in dropped:
            if unwanted in h:
                failures.append(f"{name}: the history {h!r} holds {unwanted}")
    finally:
        s.close()
        shutil.rmtree(home, ignore_errors=True)

# Ctrl-C during an evaluation halts it and keeps the session: the words
# defined stay, the console reads the next entry; a wait is cut short. A
# second Ctrl-C while the first is not served (here a process that ignores
# it, waited for) ends the process by the signal, the history written first.
home = tempfile.mkdtemp(prefix="vyx-home-")
# (The shell ignores SIGINT, which the terminal sends it too, to report how
# vyx ended; vyx sets its own handling.)
s = Session("interrupt", f"trap '' INT; cd {home} && HOME={home} {vyx}; echo status $?; sleep 60", 60, 40)
try:
    def shown(text, what, times=1):
        # The terminal echoes the Ctrl-C itself as ^C; the halt's report
        # starts a line of its own after it.
        def same(row):
            return row == text if text == "(halted)" else row.replace("^C", "") == text
        if not s.wait_for(lambda rows: sum(same(r) for r in rows) >= times, 30):
            failures.append(f"interrupt: {what}: {s.screen()}")
            return False
        return True

    def enter(line, answer, what):
        """Types an entry at the prompt; answers whether `answer` was shown."""
        s.wait_for(lambda rows: rows and rows[-1] == ">>")
        s.keys("-l", line)
        s.keys("Enter")
        return shown(answer, what)

    enter("x: 42", "== 42", "x set")
    if enter('print "running" loop 2000000000 [x + 1]', "running", "the loop started"):
        s.keys("C-c")
        if shown("(halted)", "the loop halted"):
            enter("x + 1", "== 43", "the session kept")
            # Loops that run no expression between two rounds heed it too.
            endless = ['loop 2000000000 []', 'forever []', 'repeat i 2000000000 []', 'parse [a] [while [opt "x"]]']
            for n, line in enumerate(endless):
                if enter(f'print "looping {n}" {line}', f"looping {n}", f"{line} started"):
                    s.keys("C-c")
                    shown("(halted)", f"{line} halted", n + 2)
            if enter('print "waiting" wait 60', "waiting", "the wait started"):
                s.keys("C-c")
                # (long before the minute is up)
                if shown("(halted)", "the wait halted", len(endless) + 2) and enter(
                        'print "calling" call/shell/wait "trap \'\' INT; sleep 60"', "calling", "the call started"):
                    s.keys("C-c")
                    time.sleep(1.2)
                    s.keys("C-c")
                if shown("status 130", "ended by the second Ctrl-C"):
                    h = history(home) or ""
                    for want in ['"x: 42"', '"x + 1"', 'wait 60', 'sleep 60']:
                        if want not in h:
                            failures.append(f"interrupt: the history {h!r} lacks {want}")
finally:
    s.close()
    shutil.rmtree(home, ignore_errors=True)

# A TERM during an edit: the shell reports 143 and its terminal is cooked.
home = tempfile.mkdtemp(prefix="vyx-home-")
pid_file = os.path.join(home, "pid")
s = Session("term", f"HOME={home} sh -c 'echo $$ > {pid_file}; exec {vyx}'; echo status $?; stty -a; sleep 60", 80, 40)
try:
    s.wait_for(lambda rows: rows and rows[-1] == ">>")
    s.keys("-l", "abc")
    s.wait_for(lambda rows: rows and rows[-1] == ">> abc")
    os.kill(int(open(pid_file).read()), 15)
    if not s.wait_for(lambda rows: any(r.startswith("status") for r in rows) and "echoe" in " ".join(rows), 30):
        failures.append(f"term: did not end: {s.screen()}")
    else:
        text = " ".join(s.screen())
        if "status 143" not in text:
            failures.append(f"term: expected status 143: {text}")
        words = text.split()
        for mode in ["icanon", "echo", "isig", "icrnl"]:
            if mode not in words:
                failures.append(f"term: stty shows -{mode}: {text}")
finally:
    s.close()
    shutil.rmtree(home, ignore_errors=True)

sys.exit(report(failures))
