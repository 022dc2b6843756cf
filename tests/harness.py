"""What the python check runners share: a registry of checks each run in a
temporary directory of its own, running a script through the vyx executable,
and comparing an answer with the expected one.
"""
import contextlib
import os
import subprocess
import tempfile


class Checks:
    """Functions registered with the instance as a decorator; run_all calls
    each with a fresh temporary directory and reports."""

    def __init__(self):
        self.checks = []

    def __call__(self, fn):
        self.checks.append(fn)
        return fn

    def run_all(self, prefix, caught=(AssertionError, subprocess.TimeoutExpired)):
        failures = []
        for fn in self.checks:
            with tempfile.TemporaryDirectory(prefix=prefix) as d:
                try:
                    fn(d)
                except caught as e:
                    failures.append(f"{fn.__name__}: {e}")
        for f in failures:
            print("FAIL", f)
        print(f"{len(self.checks) - len(failures)} of {len(self.checks)} checks passed")
        return 1 if failures else 0


def run_script(vyx, script, cwd, env=None, timeout=120):
    """Runs a script body (a header is added) in `cwd`; answers its output
    lines. A status other than 0 fails the check with the output."""
    path = os.path.join(cwd, "script.vyx")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Vyx []\n" + script + "\n")
    try:
        p = subprocess.run([vyx, path], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    finally:
        os.unlink(path)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0:
        raise AssertionError(f"status {p.returncode}\n{out}{p.stderr.decode('utf-8', 'replace')}")
    return out.split("\n")[:-1] if out.endswith("\n") else out.split("\n")


def expect(got, want, what):
    if got != want:
        raise AssertionError(f"{what}:\n  expected {want!r}\n  got      {got!r}")


# A codec a script puts into system/codecs (suffix %.tst, MIME text/x-tst):
# its decode answers how many bytes it read or was given; its encode writes
# the file itself, returning `where`, while `own?` is set.
TST_CODEC = """
own?: false
put system/codecs 'tst make object! [
    title: "Test codec" name: 'TST mime-type: [text/x-tst] suffixes: [%.tst]
    encode: func [data where] [
        either own? [write where "written by the codec" where] [append copy "tst " mold data]
    ]
    decode: func [src] [reduce ['got length? either file? src [read/binary src] [src]]]
]
"""


@contextlib.contextmanager
def small_disk(kb):
    """A tmpfs of `kb` kilobytes mounted on a new temporary folder for the
    block, unmounted after it; None when it cannot be mounted (not root), for
    the caller to skip its check with a message."""
    if os.geteuid() != 0:
        yield None
        return
    d = tempfile.mkdtemp(prefix="vyx-disk-")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kb}k", "tmpfs", d],
                      capture_output=True).returncode != 0:
        os.rmdir(d)
        yield None
        return
    try:
        yield d
    finally:
        subprocess.run(["umount", "-l", d], capture_output=True)
        os.rmdir(d)


def fill_disk(disk, leave):
    """Fills the disk with a file of zeros, then frees `leave` bytes of it."""
    path = os.path.join(disk, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)
    os.truncate(path, max(0, os.path.getsize(path) - leave))
