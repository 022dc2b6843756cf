#!/usr/bin/env python3
"""The terminal event loop's speed, on a pty, with the view driver of
tests/unit/test_terminal_driver.cpp (a Release vyx_unit):
- idle: 10 s of a view with no timer: CPU time and bytes written;
- latency: a key byte written to the pty until the frame that shows it
  arrives (p50, p99);
- rate 10: fires of a 100 ms timer in 5 s, idle and under a flood of mouse
  reports;
- decoding: bench_terminal_input's MB/s on 1 MB of mixed input, beside
  python3's curses getch reading the same bytes from a pty.

usage: bench/terminal_input.py BUILD_DIR   (built with -DVYX_BENCH=ON)"""
import os
import pty
import random
import select
import subprocess
import sys
import time

from pty_read import read_for

build = sys.argv[1] if len(sys.argv) > 1 else "build-rel"
unit = os.path.join(build, "vyx_unit")
FILTER = "--gtest_filter=TerminalTest.DriverShowsTheLastEvent"


def spawn(mode):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["VYX_TERMINAL_DRIVER"] = mode
        os.execv(unit, [unit, FILTER])
    return pid, fd


def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def finish(pid, fd):
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)


def idle():
    pid, fd = spawn("idle")
    read_for(fd, 30, stop=b"ready")
    read_for(fd, 0.5)
    c0 = cpu_of(pid)
    out = read_for(fd, 10)
    c1 = cpu_of(pid)
    finish(pid, fd)
    print(f"idle 10 s: CPU {100 * (c1 - c0) / 10:.2f} %, {len(out)} bytes written")


def latency():
    pid, fd = spawn("idle")
    read_for(fd, 30, stop=b"ready")
    read_for(fd, 0.3)
    samples = []
    for i in range(200):
        ch = "abcdefghijklmnoprstuvwxyz"[i % 25]  # q ends the driver
        want = f'key #"{ch}"'.encode()
        t = time.perf_counter()
        os.write(fd, ch.encode())
        read_for(fd, 2, stop=want)
        samples.append((time.perf_counter() - t) * 1000)
        time.sleep(random.uniform(0, 0.033))
    finish(pid, fd)
    samples.sort()
    print(f"key to frame: p50 {samples[len(samples) // 2]:.1f} ms, p99 {samples[int(len(samples) * 0.99)]:.1f} ms")


def rate(flood):
    pid, fd = spawn("rate10")
    read_for(fd, 30, stop=b"ready")
    out = b""
    end = time.time() + 8
    report = b"\x1b[<35;10;5M\x1b[<35;11;5M" * 8
    while time.time() < end and b"fires" not in out:
        if flood:
            try:
                os.write(fd, report)
            except OSError:
                break
        out += read_for(fd, 0.002 if flood else 0.1)
    finish(pid, fd)
    text = out.decode(errors="replace")
    fires = text.split("fires", 1)[1].split()[0] if "fires" in text else "?"
    return fires


def decoding():
    bench = os.path.join(build, "bench_terminal_input")
    r = subprocess.run([bench, "--benchmark_format=console"], capture_output=True, text=True)
    line = next((l for l in r.stdout.splitlines() if "BM_DecodeMixedInput" in l), r.stdout.strip())
    print("vyx decoder:", " ".join(line.split()))
    # The peer: curses getch, keypad on, reading the same kind of stream from a pty.
    child = r'''
import curses, sys, time
def main(scr):
    scr.keypad(True); curses.raw(); curses.noecho()
    n = 0; t = None
    while True:
        k = scr.getch()
        if t is None: t = time.perf_counter()
        if k == ord("~") + 1000: break
        n += 1
        if k == 4: break
    sys.stderr.write("%d %.6f\n" % (n, time.perf_counter() - t))
curses.wrapper(main)
'''
    items = [b"a", b"b", b"hello ", b"\xc3\xa9", b"\x1b[A", b"\x1bOP", b"\x1b[15~", b"\x1b[<0;10;5M", b"\r"]
    rng = random.Random(76)
    parts, size = [], 0
    while size < 1 << 20:
        parts.append(rng.choice(items))
        size += len(parts[-1])
    data = b"".join(parts)[: 1 << 20] + b"\x04"
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.executable, [sys.executable, "-c", child])
    time.sleep(0.5)
    t = time.perf_counter()
    at = 0
    while at < len(data):
        _, w, _ = select.select([fd], [fd], [], 1)
        if w:
            at += os.write(fd, data[at:at + 4096])
        try:
            while select.select([fd], [], [], 0)[0]:
                os.read(fd, 65536)
        except OSError:
            break
    tail = read_for(fd, 30, stop=b"\n").decode(errors="replace")
    elapsed = time.perf_counter() - t
    os.waitpid(pid, 0)
    keys = tail.strip().split()[-2] if len(tail.strip().split()) >= 2 else "?"
    print(f"python3 curses getch: {len(data)} bytes through a pty, {keys} keys, in {elapsed:.2f} s = "
          f"{len(data) / elapsed / 1e6:.2f} MB/s")


if __name__ == "__main__":
    idle()
    latency()
    print(f"rate 10 over 5 s: {rate(False)} fires idle, {rate(True)} under a mouse flood")
    decoding()
