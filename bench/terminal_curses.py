#!/usr/bin/env python3
"""The peer of bench/terminal.cpp's frames: python3's curses draws the same
screens (blank, uniform text, a colour change at every cell, wide
characters) at 80x24 and 200x60 on a pty; prints the time of one full
redraw (redrawwin + refresh) and its bytes as the pty receives them.

usage: bench/terminal_curses.py"""
import os
import pty
import sys
import time

from timing import count_pty_output

CHILD = r'''
import curses, sys, time
kind, rounds = sys.argv[1], int(sys.argv[2])
def main(scr):
    curses.start_color(); curses.use_default_colors()
    h, w = scr.getmaxyx()
    pairs = min(curses.COLOR_PAIRS - 1, 255)
    for i in range(1, pairs + 1):
        curses.init_pair(i, i % curses.COLORS, (i * 7) % curses.COLORS)
    for y in range(h):
        for x in range(w - (1 if y == h - 1 else 0)):
            try:
                if kind == "text": scr.addstr(y, x, chr(97 + (x + y) % 26))
                elif kind == "colours": scr.addstr(y, x, chr(97 + x % 26), curses.color_pair(1 + (x + y) % pairs))
                elif kind == "wide" and x % 2 == 0 and x + 1 < w - (1 if y == h - 1 else 0): scr.addstr(y, x, chr(0x4E00 + x + y))
            except curses.error: pass
    scr.refresh()
    sys.stdout.flush()
    best = 1e9
    for _ in range(rounds):
        scr.redrawwin()
        t = time.perf_counter(); scr.refresh(); best = min(best, time.perf_counter() - t)
    sys.stderr.write("%.1f\n" % (best * 1e6))
curses.wrapper(main)
'''


def run(kind, width, height, rounds):
    master, slave = pty.openpty()
    import fcntl, struct, termios
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", height, width, 0, 0))
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    err_r, err_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.setsid()
        os.dup2(slave, 0); os.dup2(slave, 1); os.dup2(err_w, 2)
        os.execve(sys.executable, [sys.executable, "-c", CHILD, kind, str(rounds)], env)
    os.close(slave); os.close(err_w)
    total = count_pty_output(master, 5)
    os.waitpid(pid, 0)
    us = os.read(err_r, 100).decode().strip()
    return us, total


rounds = 50
print(f"{'screen':<16}{'redraw us':>10}{'bytes/redraw':>14}")
for width, height in ((80, 24), (200, 60)):
    for kind in ("blank", "text", "colours", "wide"):
        us, all_bytes = run(kind, width, height, rounds)
        _, setup = run(kind, width, height, 0)
        print(f"{kind + f'_{width}x{height}':<16}{us:>10}{(all_bytes - setup) / rounds:>14.0f}")
