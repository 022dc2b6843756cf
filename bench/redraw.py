#!/usr/bin/env python3
"""Redraws of a window of 200 text faces on a pty, beside python3 curses doing
the same (200 labels of 8 cells in 10 columns of 20 rows).

  all change   a timer tick sets the texts of all 200 faces; the frame follows
  one change   a timer tick sets the text of one face of the 200

Per tick: the CPU time of the process (user + system, from wait4) and the
bytes the pty receives. Each program runs twice, with FEW and MANY ticks; the
difference divided by MANY - FEW is one tick's share, so start-up, the first
frame and leaving do not count. The median of RUNS pairs (vyx and curses in
turn) is printed.

usage: bench/redraw.py [--vyx PATH] [--runs RUNS]
"""
import argparse
import fcntl
import os
import statistics
import struct
import sys
import tempfile
import termios

from timing import count_pty_output

VYX_SOURCE = """Vyx []
ticks: {ticks}
all?: {all}
faces: collect [
    repeat i 200 [
        keep make face! [type: 'text offset: as-pair 8 * to integer! i - 1 / 20  i - 1 // 20 size: 8x1 text: form i]
    ]
]
count: 0
w: make face! [
    type: 'window size: 80x20 pane: faces rate: 30
    actors: make object! [
        on-time: func [f e] [
            count: count + 1
            either all? [
                repeat i 200 [faces/:i/text: rejoin [form count "-" form i]]
            ][
                faces/(count - 1 // 200 + 1)/text: rejoin ["t" form count]
            ]
            if count >= ticks [unview]
        ]
    ]
]
view w
"""

CURSES_SOURCE = """
import curses, sys
ticks, every = int(sys.argv[1]), sys.argv[2] == "true"
scr = curses.initscr()
curses.noecho(); curses.cbreak()
at = lambda i: ((i - 1) % 20, (i - 1) // 20 * 8)
for i in range(1, 201):
    scr.addstr(*at(i), str(i).ljust(8))
scr.refresh()
for count in range(1, ticks + 1):
    curses.napms(33)
    if every:
        for i in range(1, 201):
            scr.addstr(*at(i), (str(count) + "-" + str(i)).ljust(8)[:8])
    else:
        scr.addstr(*at((count - 1) % 200 + 1), ("t" + str(count)).ljust(8)[:8])
    scr.refresh()
curses.endwin()
"""


def run_on_pty(argv):
    """(CPU seconds, bytes written) of a program on a 200x50 pty whose cursor
    position queries are answered."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.environ.update(TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        os.execvp(argv[0], argv)
    os.close(slave)
    total = count_pty_output(master, 30, b"\x1b[20;1R")
    _, status, usage = os.wait4(pid, 0)
    os.close(master)
    if status:
        sys.exit(f"{argv} ended with {status}")
    return usage.ru_utime + usage.ru_stime, total


def per_tick(make_argv, few, many):
    c1, b1 = run_on_pty(make_argv(few))
    c2, b2 = run_on_pty(make_argv(many))
    return (c2 - c1) / (many - few), (b2 - b1) / (many - few)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build-rel", "vyx"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--few", type=int, default=10)
    ap.add_argument("--many", type=int, default=70)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        def vyx(every):
            def argv(ticks):
                path = os.path.join(d, f"redraw-{every}-{ticks}.vyx")
                with open(path, "w") as f:
                    f.write(VYX_SOURCE.format(ticks=ticks, all="true" if every else "false"))
                return [a.vyx, path]
            return argv

        def curses(every):
            return lambda ticks: [sys.executable, "-c", CURSES_SOURCE, str(ticks), "true" if every else "false"]

        print(f"{'per tick':<28}{'vyx CPU ms':>11}{'bytes':>8}{'curses CPU ms':>15}{'bytes':>8}"
              f"{'CPU x':>8}{'bytes x':>9}")
        for every, name in ((True, "200 faces, all change"), (False, "200 faces, one changes")):
            v, c = [], []
            for _ in range(a.runs):
                v.append(per_tick(vyx(every), a.few, a.many))
                c.append(per_tick(curses(every), a.few, a.many))
            vc, vb = statistics.median(x[0] for x in v) * 1e3, statistics.median(x[1] for x in v)
            cc, cb = statistics.median(x[0] for x in c) * 1e3, statistics.median(x[1] for x in c)
            print(f"{name:<28}{vc:>11.3f}{vb:>8.0f}{cc:>15.3f}{cb:>8.0f}"
                  f"{vc / cc if cc else 0:>8.1f}{vb / cb if cb else 0:>9.1f}")


if __name__ == "__main__":
    main()
