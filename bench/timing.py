"""Timing helpers the python benchmark drivers share."""
import os
import subprocess
import sys
import tempfile
import time


def best_of(fn, rounds=3):
    """The shortest of `rounds` wall times of fn()."""
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best


def run_vyx(vyx, source):
    """Wall time of one vyx process running `source` as a script; exits with
    its output when it fails or reports an error."""
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write("Vyx []\n" + source)
        path = f.name
    try:
        start = time.perf_counter()
        out = subprocess.run([vyx, path], capture_output=True, text=True)
        took = time.perf_counter() - start
    finally:
        os.unlink(path)
    if out.returncode != 0 or "Error" in out.stdout:
        sys.exit("vyx failed on:\n" + source + "\n" + out.stdout[-500:] + out.stderr[-500:])
    return took
