"""Reading a child's pty in the benchmarks that drive a terminal."""
import os
import select
import time


def read_for(fd, seconds, stop=None):
    """What the pty gives within `seconds` (until `stop` shows, or it closes);
    a cursor position request is answered."""
    out = b""
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], max(0, end - time.time()))
        if not r:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        if b"\x1b[6n" in chunk:  # answer the cursor position request
            os.write(fd, b"\x1b[5;1R")
        if stop and stop in out:
            break
    return out
