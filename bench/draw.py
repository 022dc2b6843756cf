#!/usr/bin/env python3
"""The draw dialect and the rich-text dialect.

In one vyx process (piped, nothing drawn), each timed with its own clock, the
best of RUNS:
  rtd-layout   of 100, 1,000 and 10,000 ranges (limit: 1,000 under 100 ms)
  draw check   `draw` of a 1,000-command block of `line` and `box` into a
               200x60 image: the block read and checked
The frame: bench_terminal's draw_frame (a 200x60 base face whose draw block
holds those 1,000 commands, rendered and written as one frame; limit 5 ms),
beside python3 curses drawing the same figures on a 200x60 pty (erase, the
lines and boxes, a full redraw).

usage: bench/draw.py [--vyx PATH] [--bench PATH] [--runs RUNS]
"""
import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios

VYX_SOURCE = """Vyx []
ms: func [body /local t0 best t] [
    best: none
    loop {runs} [
        t0: now/precise do body t: 1000 * to float! difference now/precise t0
        best: either best [min best t] [t]
    ]
    best
]
; n ranges: groups of five (bold, italic, a colour, underline around strike)
spec-of: func [n /local spec] [
    spec: make block! n * 3
    loop n / 5 [append spec [b ["ab"] " " i ["cd"] 255.0.0 ["ef"] u [s ["gh"] "ij"]]]
    spec
]
s100: spec-of 100  s1k: spec-of 1000  s10k: spec-of 10000
if 1000 <> length? collect [foreach v second rtd-layout/only s1k [if pair? v [keep v]]] [print "wrong range count" quit/return 1]
cmds: copy [pen 255.0.0]
repeat i 1000 [
    k: i - 1
    append cmds reduce [either even? k ['line] ['box]
        as-pair k * 37 // 200 k * 11 // 60 as-pair k * 53 + 17 // 200 k * 29 + 5 // 60]
]
img: make image! 200x60
print [
    ms [rtd-layout/only s100] ms [rtd-layout/only s1k] ms [rtd-layout/only s10k]
    ms [draw img cmds]
]
"""

# The same 1,000 figures as the vyx block, drawn cell by cell as the draw
# dialect does: Bresenham lines of U+2588, boxes of box-drawing characters.
CURSES = r'''
import curses, sys, time
rounds = int(sys.argv[1])
figs = []
for k in range(1000):
    figs.append((k % 2 == 0, (k * 37 % 200, k * 11 % 60), ((k * 53 + 17) % 200, (k * 29 + 5) % 60)))
def put(scr, x, y, ch, attr):
    if 0 <= x < 200 and 0 <= y < 60 and not (x == 199 and y == 59):
        scr.addstr(y, x, ch, attr)
def line(scr, a, b, attr):
    (x0, y0), (x1, y1) = a, b
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
    err = dx + dy
    while True:
        put(scr, x0, y0, "\u2588", attr)
        if x0 == x1 and y0 == y1: break
        e2 = 2 * err
        if e2 >= dy: err += dy; x0 += sx
        if e2 <= dx: err += dx; y0 += sy
def box(scr, a, b, attr):
    l, r = min(a[0], b[0]), max(a[0], b[0])
    t, bt = min(a[1], b[1]), max(a[1], b[1])
    for x in range(l + 1, r):
        put(scr, x, t, "\u2500", attr); put(scr, x, bt, "\u2500", attr)
    for y in range(t + 1, bt):
        put(scr, l, y, "\u2502", attr); put(scr, r, y, "\u2502", attr)
    put(scr, l, t, "\u250c", attr); put(scr, r, t, "\u2510", attr)
    put(scr, l, bt, "\u2514", attr); put(scr, r, bt, "\u2518", attr)
def main(scr):
    curses.start_color(); curses.use_default_colors()
    curses.init_pair(1, 196, -1)
    attr = curses.color_pair(1)
    best = 1e9
    for _ in range(rounds):
        t = time.perf_counter()
        scr.erase()
        for is_line, a, b in figs:
            (line if is_line else box)(scr, a, b, attr)
        scr.redrawwin(); scr.refresh()
        best = min(best, time.perf_counter() - t)
    sys.stderr.write("%.3f\n" % (best * 1e3))
curses.wrapper(main)
'''


def curses_frame_ms(rounds):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 200, 0, 0))
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    err_r, err_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.setsid()
        os.dup2(slave, 0); os.dup2(slave, 1); os.dup2(err_w, 2)
        os.execve(sys.executable, [sys.executable, "-c", CURSES, str(rounds)], env)
    os.close(slave); os.close(err_w)
    while True:
        r, _, _ = select.select([master], [], [], 10)
        if not r:
            break
        try:
            if not os.read(master, 65536):
                break
        except OSError:
            break
    os.waitpid(pid, 0)
    return os.read(err_r, 200).decode().strip()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(here, "..", "build-rel", "vyx"))
    ap.add_argument("--bench", default=os.path.join(here, "..", "build-rel", "bench_terminal"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "draw.vyx")
        with open(src, "w") as f:
            f.write(VYX_SOURCE.format(runs=a.runs))
        p = subprocess.run([a.vyx, src], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if p.returncode or "Error" in p.stdout:
            sys.exit(p.stdout + p.stderr)
        t = [float(x) for x in p.stdout.split()]
    print(f"rtd-layout, 100 ranges      {t[0]:8.2f} ms")
    print(f"rtd-layout, 1,000 ranges    {t[1]:8.2f} ms (limit 100)")
    print(f"rtd-layout, 10,000 ranges   {t[2]:8.2f} ms")
    print(f"draw check, 1,000 commands  {t[3]:8.2f} ms")
    frame = "not built (VYX_BENCH=ON)"
    if os.path.exists(a.bench):
        out = subprocess.run([a.bench, "--benchmark_filter=draw_frame", "--benchmark_repetitions=" + str(a.runs),
                              "--benchmark_report_aggregates_only=true"],
                             capture_output=True, text=True).stdout
        m = re.search(r"draw_frame_median\s+([\d.]+) us", out)
        frame = f"{float(m.group(1)) / 1000:.3f} ms" if m else out
    print(f"draw frame, 1,000 commands on 200x60  vyx {frame} (limit 5)   python3 curses {curses_frame_ms(20)} ms")


if __name__ == "__main__":
    main()
