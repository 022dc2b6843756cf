#!/usr/bin/env python3
"""Work per key of the widget classes, on a pty.

A vyx view runs on a pty; keys are written one at a time, each after the
frame of the one before arrived, so every key is one round of the event loop:
decoding, the widget's reaction (and its builder), the frame. The work per
key is the process's CPU time over the keys, less that of the same view left
idle for as long, divided by the keys:
- typing into an 80-column field;
- Down in a focused text list of 100, 1,000 and 10,000 items (the builder
  re-forms the items from the first row shown at every move);
beside a python3 curses program that scrolls a list of the same items in a
window of the same height, measured the same way.

usage: bench/widgets.py [VYX]   (a Release build: build-rel/vyx)"""
import os
import pty
import select
import sys
import tempfile
import time

vyx = sys.argv[1] if len(sys.argv) > 1 else "build-rel/vyx"
KEYS = int(os.environ.get("KEYS", "150"))

FIELD = """
view make face! [type: 'window size: 82x1
    pane: reduce [make face! [type: 'field size: 80x1 flags: 'focusable]]
    actors: make object! [on-key: func [f e] [if e/key = #"^X" [unview]]]]
"""

LIST = """
view make face! [type: 'window size: 30x10
    pane: reduce [make face! [type: 'text-list size: 30x10 flags: 'focusable
        data: collect [repeat i {n} [keep rejoin ["item " i]]]]]
    actors: make object! [on-key: func [f e] [if e/key = #"^X" [unview]]]]
"""

CURSES = r'''
import curses, sys
n = int(sys.argv[1])
items = ["item %d" % (i + 1) for i in range(n)]
def main(scr):
    curses.curs_set(0)
    height = 10
    sel, first = 0, 0
    while True:
        for row in range(height):
            i = first + row
            text = items[i] if i < n else ""
            scr.addstr(row, 0, text.ljust(30)[:30], curses.A_REVERSE if i == sel else 0)
        scr.refresh()
        k = scr.getch()
        if k == 24:
            return
        if k == curses.KEY_DOWN and sel < n - 1:
            sel += 1
            if sel >= first + height:
                first += 1
        elif k == curses.KEY_UP and sel > 0:
            sel -= 1
            if sel < first:
                first -= 1
curses.wrapper(main)
'''


def spawn(argv):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execv(argv[0], argv)
    import fcntl, struct, termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    return pid, fd


def drain(fd, quiet=0.15, limit=30.0):
    """Reads until nothing came for `quiet` seconds."""
    end = time.time() + limit
    got = b""
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            break
        try:
            got += os.read(fd, 65536)
        except OSError:
            break
    return got


def cpu_of(argv, key, presses):
    """CPU seconds of the process: started, `presses` keys each waited for,
    then closed."""
    pid, fd = spawn(argv)
    drain(fd, quiet=1.0)
    start = time.time()
    for _ in range(presses):
        os.write(fd, key)
        drain(fd, quiet=0.1)
    # an idle run waits as long as the keys took in the run that had them
    if presses == 0:
        time.sleep(cpu_of.wall)
    else:
        cpu_of.wall = time.time() - start
    os.write(fd, b"\x18")
    drain(fd, quiet=0.3)
    _, _, usage = os.wait4(pid, 0)
    os.close(fd)
    return usage.ru_utime + usage.ru_stime


cpu_of.wall = 0


def per_key(argv, key, runs=3):
    """The median over `runs` of (busy - idle) CPU per key, in ms."""
    got = []
    for _ in range(runs):
        busy = cpu_of(argv, key, KEYS)
        idle = cpu_of(argv, key, 0)
        got.append(max(0.0, busy - idle) / KEYS * 1000)
    return sorted(got)[len(got) // 2]


def script(source):
    f = tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False)
    f.write("Vyx []\n" + source)
    f.close()
    return f.name


paths = []
try:
    p = script(FIELD)
    paths.append(p)
    print(f"field, 80 columns: {per_key([vyx, p], b'a'):.2f} ms a key (vyx)")
    for n in (100, 1000, 10000):
        p = script(LIST.replace("{n}", str(n)))
        paths.append(p)
        down = b"\x1b[B"
        v = per_key([vyx, p], down)
        c = per_key([sys.executable, "-c", CURSES, str(n)], down)
        print(f"text list of {n}: Down {v:.2f} ms a key (vyx), {c:.2f} ms (python3 curses)")
finally:
    for p in paths:
        os.unlink(p)
