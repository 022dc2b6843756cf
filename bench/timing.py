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


def vyx_figure(vyx, source):
    """The last number a vyx script running `source` prints (the figure it
    timed itself); exits with its output when it fails or reports an error."""
    with tempfile.NamedTemporaryFile("w", suffix=".vyx", delete=False) as f:
        f.write("Vyx []\n" + source)
        path = f.name
    try:
        out = subprocess.run([vyx, path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    if out.returncode != 0 or "Error" in out.stdout:
        sys.exit("vyx failed:\n" + out.stdout[-500:] + out.stderr[-500:])
    return float(out.stdout.split()[-1])


# The peer programs of the tracing benchmarks: a loop of `rounds` additions
# and a recursive fib 20, each behind a run() function.
def py_loop(rounds):
    return f"""
def run():
    i = 0
    for _ in range({rounds}):
        i = i + 1
"""


PY_FIB = """
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
def run():
    fib(20)
"""


def interleaved_medians(tag, vyx, vyx_cases, py_cases, rounds=5):
    """Runs every case as a process of its own (vyx scripts and python3
    programs, given as texts by name), interleaved `rounds` times, and gives
    the median wall time of each, keyed by ("vyx" or "python3", name)."""
    def write(name, text):
        path = os.path.join(tempfile.gettempdir(),
                            f"bench-{tag}-{os.getpid()}-{name.replace(' ', '-').replace('/', '-')}")
        with open(path, "w") as f:
            f.write(text)
        return path
    files = [("vyx", k, [vyx, write(k + ".vyx", v)]) for k, v in vyx_cases.items()]
    files += [("python3", k, ["python3", write(k + ".py", v)]) for k, v in py_cases.items()]
    runs = {(who, k): [] for who, k, _ in files}
    try:
        for _ in range(rounds):
            for who, k, cmd in files:
                start = time.perf_counter()
                subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
                runs[(who, k)].append(time.perf_counter() - start)
    finally:
        for _, _, cmd in files:
            os.unlink(cmd[1])
    return {key: sorted(v)[len(v) // 2] for key, v in runs.items()}


def count_pty_output(master, timeout, reply=None):
    """Bytes read from a pty's master side until nothing comes for `timeout`
    seconds or the other side closes; with `reply`, a cursor position query
    (ESC [ 6 n) is answered with it."""
    import select
    total = 0
    while True:
        r, _, _ = select.select([master], [], [], timeout)
        if not r:
            break
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        total += len(data)
        if reply and b"\x1b[6n" in data:
            os.write(master, reply)
    return total
