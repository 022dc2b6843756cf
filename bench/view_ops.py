#!/usr/bin/env python3
"""The view functions over the terminal backend.

In one vyx process, piped (nothing drawn), each timed with its own clock:
  realise      show of a window of N text faces (widgets made)
  destroy      unview of it (widgets and face states gone)
  show 100     show of the realised window after 100 faces changed, auto-sync off
  recycle      a collection with the window realised, and its share spent
               beyond a collection with no window (the backend's root marking)
On a pty: from `view` of 100 faces to the first frame (its text "100"; limit
50 ms), beside python3 curses from initscr to its first refresh of 100 labels;
the faces made by hand, and laid out from a block of 100 texts (`view [...]`).

usage: bench/view_ops.py [--vyx PATH] [--n N] [--runs RUNS]
"""
import argparse
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import time

VYX_SOURCE = """Vyx []
n: {n}
ms: func [body /local t0] [t0: now/precise do body 1000 * to float! difference now/precise t0]
kids: func [] [collect [repeat i n [keep make face! [type: 'text offset: as-pair 0 i size: 8x1 text: form i]]]]
w: make face! [type: 'window size: 10x10 offset: 0x0 pane: kids]
t-real: ms [view/no-wait w]
system/view/auto-sync?: false
repeat i 100 [w/pane/:i/text: "changed"]
t-show: ms [show w]
system/view/auto-sync?: true
t-gc: ms [recycle]
t-destroy: ms [unview]
t-gc0: ms [recycle]
print [t-real t-destroy t-show t-gc t-gc0]
"""

PTY_VYX = """Vyx []
faces: collect [repeat i 100 [keep make face! [type: 'text offset: as-pair 0 i - 1 // 10 size: 8x1 text: form i]]]
w: make face! [type: 'window size: 80x10 pane: faces actors: make object! [on-time: func [f e] [unview]]]
w/rate: 5
prin "GO" view w
"""

PTY_LAYOUT = """Vyx []
spec: copy [on-time [unview]]
repeat i 100 [append spec reduce ['text 6x1 form i]  if i // 10 = 0 [append spec 'return]]
prin "GO"
w: layout spec
w/rate: 5
view w
"""

PTY_CURSES = """
import curses, sys
sys.stdout.write("GO"); sys.stdout.flush()
scr = curses.initscr()
for i in range(100):
    scr.addstr(i % 10, (i // 10) * 8, str(i + 1))
scr.refresh()
curses.napms(200)
curses.endwin()
"""


def first_frame_ms(argv, needle=b"100"):
    """Milliseconds from the marker GO to the output that holds `needle` (a
    text of the frame: mode switches written before it do not count) on a pty."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execvp(argv[0], argv)
    buf, t_go, after = b"", None, b""
    try:
        while True:
            r, _, _ = select.select([fd], [], [], 10)
            if not r:
                return None
            try:
                data = os.read(fd, 65536)
            except OSError:
                return None
            now = time.perf_counter()
            if t_go is None:
                buf += data
                i = buf.find(b"GO")
                if i < 0:
                    continue
                t_go = now
                data = buf[i + 2:]
            after += data
            if needle in after:
                return (now - t_go) * 1000
    finally:
        os.waitpid(pid, 0)
        os.close(fd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default=os.path.join(os.path.dirname(__file__), "..", "build-rel", "vyx"))
    ap.add_argument("--n", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "ops.vyx")
        with open(src, "w") as f:
            f.write(VYX_SOURCE.format(n=a.n))
        rows = []
        for _ in range(a.runs):
            p = subprocess.run([a.vyx, src], capture_output=True, text=True, stdin=subprocess.DEVNULL)
            if p.returncode:
                sys.exit(p.stdout + p.stderr)
            rows.append([float(x) for x in p.stdout.split()])
        med = [statistics.median(r[i] for r in rows) for i in range(5)]
        print(f"realise {a.n} faces      {med[0]:8.2f} ms")
        print(f"destroy {a.n} faces      {med[1]:8.2f} ms")
        print(f"show, 100 changed       {med[2]:8.2f} ms")
        share = (med[3] - med[4]) / med[3] * 100 if med[3] else 0
        print(f"recycle, {a.n} realised  {med[3]:8.2f} ms (none realised {med[4]:.2f} ms; {share:.0f}% beyond)")
        pv = os.path.join(d, "pty.vyx")
        with open(pv, "w") as f:
            f.write(PTY_VYX)
        pc = os.path.join(d, "pty.py")
        with open(pc, "w") as f:
            f.write(PTY_CURSES)
        pl = os.path.join(d, "layout.vyx")
        with open(pl, "w") as f:
            f.write(PTY_LAYOUT)
        v = [first_frame_ms([a.vyx, pv]) for _ in range(a.runs)]
        vl = [first_frame_ms([a.vyx, pl]) for _ in range(a.runs)]
        c = [first_frame_ms([sys.executable, pc]) for _ in range(a.runs)]
        v = [x for x in v if x is not None]
        c = [x for x in c if x is not None]
        vl = [x for x in vl if x is not None]
        print(f"view of 100 faces to first frame on a pty  vyx {statistics.median(v):6.2f} ms (limit 50)"
              f"   python3 curses {statistics.median(c):6.2f} ms")
        print(f"view of a layout block of 100 texts to first frame  vyx {statistics.median(vl):6.2f} ms")


if __name__ == "__main__":
    main()
