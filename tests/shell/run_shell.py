#!/usr/bin/env python3
"""The console's shell commands, `about` and the completion of file names,
piped into vyx started in a scratch folder with a fresh HOME of its own: exact bytes of
the listings (tabs, padding, cut names), the current folder as pwd prints it,
the one-line about, and file candidates from the folder.

usage: run_shell.py VYX
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

vyx = os.path.abspath(sys.argv[1])
failures = []


# The console keeps its settings under HOME: a home of its own, outside the
# folders listed.
home = tempfile.mkdtemp()


def run(folder, text):
    env = dict(os.environ, HOME=home)
    p = subprocess.run([vyx], input=text.encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       cwd=folder, env=env, timeout=600)
    out = p.stdout.decode()
    # Everything after the banner's second line.
    return out.split("\n", 3)[3] if out.count("\n") >= 3 else out


def check(label, got, want):
    if got != want:
        failures.append(f"{label}:\n  got  {got!r}\n  want {want!r}")


with tempfile.TemporaryDirectory() as tmp:
    tmp = os.path.realpath(tmp)
    os.makedirs(os.path.join(tmp, "sub"))
    os.makedirs(os.path.join(tmp, "empty"))
    open(os.path.join(tmp, "sub", "a.txt"), "w").close()

    # One column on a pipe: 80 columns less 13, less the one column.
    check("ll of one name", run(tmp, "ll sub\n"), "\ta.txt" + " " * 61 + " \n")
    check("ls of an empty folder", run(tmp, "ls empty\nll %empty/\n"), "")
    check("pwd, cd, pwd", run(tmp, "pwd\ncd sub\npwd\ncd ..\npwd\n"),
          f"%{tmp}/\n%{tmp}/sub/\n%{tmp}/\n")

    long = "x" * 70
    names = [long] + [f"name{i}" for i in range(10)]
    for name in names:
        open(os.path.join(tmp, "sub", name), "w").close()
    os.remove(os.path.join(tmp, "sub", "a.txt"))
    listing = sorted(os.listdir(os.path.join(tmp, "sub")))
    rows = run(tmp, "ll sub\n").split("\n")[:-1]
    check("ll rows", len(rows), len(names))
    check("ll cuts a long name", [r for r in rows if "x" in r], ["\t" + "x" * 62 + "...  "])
    # Three 18-column fields to a row; the last row ends after its last entry.
    rows = run(tmp, "ls sub\n").split("\n")[:-1]
    check("ls rows", len(rows), 4)
    check("ls fields", all(re.fullmatch(r"(\t[^\t]{18} )+", r) for r in rows), True)
    check("ls cuts a long name", "\t" + "x" * 14 + "...  " in rows[0] + rows[1] + rows[2] + rows[3], True)
    check("dir lists as ls", run(tmp, "dir sub\n"), run(tmp, "ls sub\n"))
    folder = run(tmp, "ls\n")
    check("ls without a folder", sorted(re.findall(r"\t(\S+) +", folder)), sorted(n + "/" for n in ["empty", "sub"]))

    # A wrong argument names list-dir and its argument, from each command.
    for line in ["list-dir 42", "ls 42", "ll 1.5"]:
        kind = "integer!" if "42" in line else "float!"
        check(line, run(tmp, line + "\n").split("\n")[0],
              f"*** Script Error: list-dir does not allow {kind} for its dir argument")

    check("expand", run(tmp, "x: expand [1 #if true [2]] ()\nprint length? x\n"), "[1 2]\n2\n")

    about = run(tmp, "about\n")
    check("about", bool(re.fullmatch(r"Vyx 0\.1\.0 for Linux built \d+-[A-Z][a-z]{2}-\d{4}/\d+:\d\d:\d\d\n", about)),
          True)
    debug = run(tmp, "about/debug\n").split("\n")
    check("about/debug", [debug[0], debug[1], debug[3]],
          ["Looks like this Vyx binary has been built from source.",
           "Please download latest build from our website:",
           "and try your code on it before submitting an issue."])

    usage = run(tmp, "help\n")
    check("usage first lines", usage.split("\n")[:2],
          ["", "\tUse HELP or ? to view built-in docs for functions, values "])
    # the usage text ends in a line of one tab; printed, its buffer's last line feed leaves an empty line
    check("usage last line", usage.endswith("\tquit   - Leave the Vyx console\n\t\n\n"), True)

with tempfile.TemporaryDirectory() as tmp:
    for name in ["alpha.txt", "alpine.txt", "beta.txt"]:
        open(os.path.join(tmp, name), "w").close()
    os.makedirs(os.path.join(tmp, "sub"))
    open(os.path.join(tmp, "sub", "Gamma.txt"), "w").close()

    def complete(text):
        line = f"r: vyx-complete-input {text} print [mold head r/1 index? r/1 mold next r]\n"
        return run(tmp, line)

    check("common prefix of two files", complete('tail "%al" true'), '"%alp" 5 ["alpha.txt" "alpine.txt"]\n')
    check("one file, text after the cursor kept",
          complete('at "read %be rest" 9 true'), '"read %beta.txt rest" 15 []\n')
    check("a folder's entry, without regard to case",
          complete('tail "%sub/ga" true'), '"%sub/Gamma.txt" 15 []\n')
    check("raw candidates", run(tmp, 'r: vyx-complete-input tail "%al" false print [mold first r mold sort next r]\n'),
          'file ["alpha.txt" "alpine.txt"]\n')
    check("a missing folder, a lone %", run(tmp, 'print mold reduce [vyx-complete-input tail "%nosuch/a" true '
          'vyx-complete-input tail "%" true vyx-complete-input tail "%nosuch/a" false]\n'), "[[] [] [file]]\n")

shutil.rmtree(home, ignore_errors=True)
for failure in failures:
    print(failure)
print(f"shell commands: {len(failures)} failures")
sys.exit(1 if failures else 0)
