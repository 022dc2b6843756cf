#!/usr/bin/env python3
"""The console's launch through the vyx executable: the settings file under
HOME (written by quit and at the end of input, read back at the next start,
kept when it cannot be written), a script's arguments, and "--catch" after a
script that cannot be read.

usage: run_console.py VYX
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import fill_disk, small_disk  # noqa: E402

vyx = os.path.abspath(sys.argv[1])
failures = []


def check(label, got, want):
    if got != want:
        failures.append(f"{label}: got {got!r}, expected {want!r}")


def run(args, stdin=b"", home=None, cwd=None):
    env = dict(os.environ, HOME=home) if home else dict(os.environ)
    return subprocess.run([vyx, *args], input=stdin, capture_output=True, env=env, cwd=cwd, timeout=60)


def lines(r):
    return [line.rstrip() for line in r.stdout.decode("utf-8", "replace").split("\n")]


with tempfile.TemporaryDirectory() as home:
    cfg = os.path.join(home, ".vyx", "Vyx-Console", "console-cfg.vyx")
    r = run([], b"quit\n", home)
    check("first quit: status", r.returncode, 0)
    text = open(cfg, encoding="utf-8").read() if os.path.exists(cfg) else ""
    check("settings header", text[:len('Vyx [\n\tPurpose: "Vyx Console Configuration File"\n]\n\n')],
          'Vyx [\n\tPurpose: "Vyx Console Configuration File"\n]\n\n')
    check("settings values", ("buffer-lines: 10000" in text, "history: []" in text), (True, True))
    # Settings that did not change leave the file alone (no new file renamed
    # over it); a changed history writes it.
    before = os.stat(cfg).st_ino
    run([], b"", home)
    check("unchanged settings: the same file", os.stat(cfg).st_ino, before)
    run([], b'insert system/console/history "kept"\n', home)
    check("changed settings: written", '"kept"' in open(cfg).read(), True)

    # A history of 150 strings comes back as its first 100; what is not a
    # string is dropped; other settings are kept in their order.
    entries = " ".join(f'"e{n}"' for n in range(150))
    with open(cfg, "w", encoding="utf-8") as f:
        f.write(f'Vyx []\ncolour: red history: [{entries} 42 e]\n')
    r = run([], b"print length? system/console/history\nprint mold last system/console/history\n", home)
    check("history read", lines(r)[3:5], ["150", '"e149"'])
    text = open(cfg, encoding="utf-8").read()
    check("history written", (text.count('"e'), '"e99"' in text, '"e100"' in text), (100, True, False))
    check("other settings kept", text.index("colour: red") < text.index("history:"), True)
    check("buffer-lines added", "buffer-lines: 10000" in text, True)

    # A settings file without a header gives the defaults.
    with open(cfg, "w", encoding="utf-8") as f:
        f.write('history: ["x"]\n')
    r = run([], b"print mold system/console/history\n", home)
    check("no header", lines(r)[3], "[]")

# HOME on a nearly full disk: a settings file that cannot be written whole
# is not written at all. quit warns, the old file stays as it was, and the
# next start has the old history.
with small_disk(128) as home:
    if home is None:
        print("full disk: skipped (a tmpfs can be mounted only as root)")
    else:
        cfg = os.path.join(home, ".vyx", "Vyx-Console", "console-cfg.vyx")
        old = " ".join(f'"old entry {n}"' for n in range(100))
        run([], f"append clear system/console/history [{old}]\nquit\n".encode(), home)
        before = open(cfg, "rb").read()
        fill_disk(home, 8192)
        r = run([], b'insert system/console/history append/dup copy "" "x" 20000\nquit\n', home)
        check("full disk: status and warning", (r.returncode, r.stderr.decode().startswith("Warning:")), (0, True))
        check("full disk: the old file kept", open(cfg, "rb").read() == before, True)
        check("full disk: no temporary file left", os.listdir(os.path.dirname(cfg)), ["console-cfg.vyx"])
        r = run([], b"print length? system/console/history\n", home)
        check("full disk: the old history at the next start", lines(r)[3], "100")

# HOME a regular file: the settings cannot be kept, the console goes on and
# quit ends it; one warning at most.
with tempfile.NamedTemporaryFile() as plain:
    r = run([], b"1 + 1\nquit\n", plain.name)
    check("HOME a file", (r.returncode, lines(r)[3]), (0, "== 2"))
    check("HOME a file: one warning", r.stderr.decode().count("\n") <= 1, True)

with tempfile.TemporaryDirectory() as tmp:
    sub = os.path.join(tmp, "sub")
    os.mkdir(sub)
    with open(os.path.join(sub, "t.vyx"), "w") as f:
        f.write('Vyx []\nprint mold system/options/args\nprint mold system/script/args\n'
                'print mold what-dir\n')
    r = run(["sub/t.vyx", "a", "b c"], cwd=tmp, home=tmp)
    check("script arguments and folder", (r.returncode, lines(r)[:3]),
          (0, ['["a" "b c"]', '{a "b c"}', f"%{os.path.realpath(sub)}/"]))

    # A script that cannot be read: its report, the folder stays; with
    # "--catch" the loop follows, without the banner.
    r = run(["--catch", "sub/missing.vyx"], b"print mold what-dir\n1 + 1\n", cwd=tmp, home=tmp)
    check("--catch after an unreadable script", (r.returncode, lines(r)[1:]),
          (0, [f"%{os.path.realpath(tmp)}/", "== 2", ""]))
    check("unreadable script's report", lines(r)[0].startswith("*** Access Error: cannot open: %"), True)

for failure in failures:
    print("FAIL " + failure)
print(f"console launch: {len(failures)} failed")
sys.exit(1 if failures else 0)
