#!/usr/bin/env python3
"""The console's line editor through a pty, beside python3 -q -i (GNU readline)
driven the same way: on a 10,000-character line, the bytes written and the
time per key typed at the end and in the middle; the key-to-echo latency at
the end of a short line; a 100 KB paste into one line (bytes per second, and
whether every byte arrived).

usage: bench/line_editor.py [--vyx PATH]
"""
import argparse
import fcntl
import os
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time


class Peer:
    """A program on a pty of 200x50 cells whose output is read (and counted)
    as it comes; cursor position queries are answered."""

    def __init__(self, argv, prompt):
        self.home = tempfile.mkdtemp(prefix="bench-home-")
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        env = dict(os.environ, HOME=self.home, TERM="xterm", PYTHONSTARTUP="")
        self.p = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True,
                                  preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.prompt = prompt
        self.count = 0
        self.wait_text(prompt.encode(), 30)

    def read(self, timeout):
        """Bytes that come within timeout seconds (b"" when none)."""
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return b""
        data = os.read(self.master, 65536)
        self.count += len(data)
        if b"\x1b[6n" in data:
            os.write(self.master, b"\x1b[50;1R")
        return data

    def wait_text(self, text, timeout):
        seen = b""
        end = time.time() + timeout
        while text not in seen[-len(text) - 65536:] and time.time() < end:
            seen = (seen + self.read(0.05))[-200000:]
        if text not in seen:
            sys.exit(f"no {text!r} from {self.p.args}")

    def quiet(self, gap=0.05):
        """Reads until nothing comes for `gap` seconds; answers when the last
        byte came."""
        last = time.perf_counter()
        while True:
            data = self.read(gap)
            if not data:
                return last
            last = time.perf_counter()

    def send(self, data):
        view = memoryview(data)
        while view:
            _, w, _ = select.select([self.master], [self.master], [], 1)
            if w:
                n = os.write(self.master, view[:4096])
                view = view[n:]
            self.read(0)

    def key_times(self, key, n):
        """Per key: the median seconds until the last byte of its redraw,
        and the mean bytes written (a busy machine makes single times noisy)."""
        times = []
        total_b = 0
        for _ in range(n):
            before = self.count
            start = time.perf_counter()
            os.write(self.master, key)
            while not self.read(1):
                pass
            last = self.quiet(0.02)
            times.append(last - start)
            total_b += self.count - before
        times.sort()
        return times[n // 2], total_b / n

    def echo_latency(self, n):
        """Seconds from a key to the first byte of its echo."""
        best = []
        for _ in range(n):
            start = time.perf_counter()
            os.write(self.master, b"x")
            while not self.read(1):
                pass
            best.append(time.perf_counter() - start)
            self.quiet(0.02)
        best.sort()
        return best[len(best) // 2]

    def close(self):
        self.p.send_signal(signal.SIGKILL)
        self.p.wait()
        os.close(self.master)
        shutil.rmtree(self.home, ignore_errors=True)


def measure(argv, prompt, clear, assign, check, answer):
    results = {}
    p = Peer(argv, prompt)
    try:
        # Letters in no repeating order: a row shifted by one differs from
        # what it was in every cell (a line of one letter would not).
        rnd = random.Random(95)
        p.send(bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(10000)))
        p.quiet(0.3)
        results["end"] = p.key_times(b"b", 50)
        p.send(b"\x1b[D" * 5000)
        p.quiet(0.3)
        results["middle"] = p.key_times(b"c", 50)
        p.send(clear)
        p.quiet(0.3)
        results["echo"] = p.echo_latency(50)
        p.send(clear)
        p.quiet(0.3)
        paste = assign + b"p" * 100000 + b'"'
        start = time.perf_counter()
        p.send(paste)
        last = p.quiet(0.5)
        results["paste"] = len(paste) / (last - start)
        p.send(b"\r")
        p.quiet(0.5)
        p.send(check)
        seen = b""
        end = time.time() + 60
        while answer not in seen and time.time() < end:
            seen += p.read(0.1)
        results["kept"] = answer in seen
    finally:
        p.close()
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vyx", default="build/vyx")
    args = ap.parse_args()
    # Each peer: its prompt, keys that empty the line (End, then erase to
    # its start), an assignment the paste goes into, and the line that shows
    # the pasted string's length.
    peers = [
        ("vyx", [args.vyx], ">> ", b"\x05\x01\x0b", b's: "', b"length? s\r", b"== 100000"),
        ("python3", ["python3", "-q", "-i"], ">>> ", b"\x05\x15", b's = "', b"len(s)\r", b"100000"),
    ]
    print(f"{'':10}{'end ms/key':>12}{'end B/key':>11}{'mid ms/key':>12}{'mid B/key':>11}"
          f"{'echo ms':>9}{'paste KB/s':>12}{'all kept':>10}")
    for name, argv, prompt, clear, assign, check, answer in peers:
        r = measure(argv, prompt, clear, assign, check, answer)
        print(f"{name:10}{r['end'][0] * 1000:>12.3f}{r['end'][1]:>11.1f}{r['middle'][0] * 1000:>12.3f}"
              f"{r['middle'][1]:>11.0f}{r['echo'] * 1000:>9.3f}{r['paste'] / 1000:>12.0f}{str(r['kept']):>10}")


if __name__ == "__main__":
    main()
