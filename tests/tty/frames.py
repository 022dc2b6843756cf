"""Frames of the terminal backend drawn by tmux: each frame that the unit test
FramesForTheTerminalOracle writes (one of them a whole frame followed by the
changed runs of three more) is sent into a pane with cat; the pane's
characters must be the screen buffer's, its colours and attributes the
buffer's, and the cursor must end where the frame puts it.

usage: frames.py VYX_UNIT"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session  # noqa: E402

unit = sys.argv[1]
failed = 0


def cells_of(line):
    """(character, 'fg,bg,attrs') per cell of a capture-pane -e line."""
    fg, bg, attrs = "d", "d", 0
    bits = {1: 0x2, 2: 0x4, 3: 0x100, 4: 0x10, 7: 0x8, 9: 0x40}
    out = []
    i = 0
    while i < len(line):
        m = re.match(r"\x1b\[([0-9;:]*)m", line[i:])
        if m:
            params = [int(p) if p else 0 for p in re.split("[;:]", m.group(1))] if m.group(1) else [0]
            k = 0
            while k < len(params):
                p = params[k]
                if p == 0:
                    fg, bg, attrs = "d", "d", 0
                elif p in bits:
                    attrs |= bits[p]
                elif p == 22:
                    attrs &= ~0x6
                elif 23 <= p <= 29 and p - 20 in bits:
                    attrs &= ~bits[p - 20]
                elif 30 <= p <= 37:
                    fg = f"p{p - 30}"
                elif 40 <= p <= 47:
                    bg = f"p{p - 40}"
                elif 90 <= p <= 97:
                    fg = f"p{p - 82}"
                elif 100 <= p <= 107:
                    bg = f"p{p - 92}"
                elif p == 39:
                    fg = "d"
                elif p == 49:
                    bg = "d"
                elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                    if p == 38:
                        fg = f"p{params[k + 2]}"
                    else:
                        bg = f"p{params[k + 2]}"
                    k += 2
                elif p in (38, 48) and k + 4 < len(params) and params[k + 1] == 2:
                    v = "t%02X%02X%02X" % tuple(params[k + 2:k + 5])
                    if p == 38:
                        fg = v
                    else:
                        bg = v
                    k += 4
                k += 1
            i += m.end()
            continue
        if line[i] == "\x1b":  # another sequence: not a cell
            m = re.match(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b.", line[i:])
            i += m.end()
            continue
        out.append((line[i], f"{fg},{bg},{attrs:X}"))
        i += 1
    return out


with tempfile.TemporaryDirectory() as frames:
    env = dict(os.environ, VYX_FRAME_DIR=frames)
    r = subprocess.run([unit, "--gtest_filter=TerminalTest.FramesForTheTerminalOracle"], env=env,
                       capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout[-3000:], r.stderr[-3000:])
        sys.exit(1)
    names = sorted(n[:-6] for n in os.listdir(frames) if n.endswith(".frame"))
    if len(names) < 6:
        print(f"FAIL only {names} written")
        sys.exit(1)
    for name in names:
        base = os.path.join(frames, name)
        grid = open(base + ".grid", encoding="utf-8").read().split("\n")[:-1]
        want_cells = [row.split() for row in open(base + ".cells").read().split("\n")[:-1]]
        width, height = len(want_cells[0]) + 10, len(grid) + 2
        # The wide screens' width in columns is more than their cell count.
        width = max(width, max(len(row) for row in grid) * 2 + 2)
        s = Session(f"frames-{name}", f"sh -c 'cat {base}.frame; exec sleep 600'", width, height)
        try:
            want_cursor = open(base + ".cursor").read()
            # "-" for the column: only the row is known.
            def at_cursor(_):
                x, y = s.tmux("display-message", "-p", "-t", s.name, "#{cursor_x} #{cursor_y}").split()
                want_x, want_y = want_cursor.split()
                return y == want_y and want_x in ("-", x)
            ok = s.wait_for(at_cursor, timeout=20)
            plain = s.tmux("capture-pane", "-t", s.name, "-p").split("\n")
            coloured = s.tmux("capture-pane", "-t", s.name, "-p", "-e", "-N").split("\n")
            for y, row in enumerate(grid):
                got = plain[y].rstrip(" ")
                if got != row.rstrip(" "):
                    failed += 1
                    print(f"FAIL {name} row {y}:\n  want {row!r}\n  got  {got!r}")
                    continue
                got_cells = cells_of(coloured[y])
                for x, want in enumerate(want_cells[y]):
                    have = got_cells[x][1] if x < len(got_cells) else "d,d,0"
                    if have != want:
                        failed += 1
                        print(f"FAIL {name} cell {x},{y} {row[x]!r}: want {want}, got {have}")
                        break
            if not ok:
                failed += 1
                cursor = s.tmux("display-message", "-p", "-t", s.name, "#{cursor_x} #{cursor_y}").strip()
                print(f"FAIL {name} cursor: want {want_cursor}, got {cursor}")
        finally:
            s.close()
print(f"{len(names)} screens, {failed} faults")
sys.exit(1 if failed else 0)
