#!/usr/bin/env python3
"""do of a script file: the header search, the script object, the folder as
the current directory while it runs and everything put back afterwards,
errors, halts, arguments, header currencies and #include, each check in a
temporary directory that is the current one.

usage: run_do_file.py VYX
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Checks, expect, run_script  # noqa: E402

vyx = os.path.abspath(sys.argv[1])
check = Checks()


def write(d, name, text):
    path = os.path.join(d, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(script, cwd):
    """The script's output without the Where and Near lines of formed errors."""
    return [line for line in run_script(vyx, script, cwd) if not line.startswith(("*** Where", "*** Near"))]


@check
def headers(d):
    write(d, "prose.vyx", 'A line of prose.\nVyx [Title: "t"]\nprint system/script/header/Title\n')
    write(d, "none.vyx", "print 1\n")
    write(d, "lower.vyx", "vyx []\nprint 1\n")
    write(d, "system.vyx", "Vyx/System []\nprint 1\n")
    out = run("""
do %prose.vyx
foreach f [%none.vyx %lower.vyx %system.vyx] [print form try [do f]]
print mold words-of system/standard/header
""", d)
    expect(out, ["t", "*** Syntax Error: script is missing a Vyx header: none.vyx",
                 "*** Syntax Error: script is missing a Vyx header: lower.vyx",
                 "*** Internal Error: contains Vyx/System code which requires compilation",
                 "[Title Name Type Version Date File Home Author Tabs Needs License Note History Rights Usage "
                 "Purpose Comment Language Content Owner]"], "headers")


@check
def error_in_a_script_names_its_file(d):
    # The files being run when the error was raised, innermost last, are
    # kept with its calls; once the scripts are done the list is empty again.
    write(d, "inner.vyx", "Vyx []\nq: func [] [1 / 0]\nq\n")
    write(d, "outer.vyx", "Vyx []\ndo %inner.vyx\n")
    out = run("""
e: try/keep [do %outer.vyx]
print e
print mold system/state/source-files
print e: try/keep [1 / 0]
""", d)
    expect(out[0:3], ["*** Math Error: attempt to divide by zero", "*** Stack: do-file do-file q",
                      "*** Files: %outer.vyx %inner.vyx"], "the inner script's error")
    expect(out[3:], ["[]", "*** Math Error: attempt to divide by zero"], "no script running")


@check
def folders(d):
    write(d, "a/s1.vyx", "Vyx []\nprint what-dir\ndo %b/s2.vyx\nprint what-dir\n")
    write(d, "a/b/s2.vyx", "Vyx []\nprint what-dir\nprint system/script/path\n")
    out = run_script(vyx, """
before: system/script
do %a/s1.vyx
print what-dir
print same? before system/script
print mold system/state/source-files
""", d)
    t = os.path.realpath(d) + "/"
    expect(out, [t + "a/", t + "a/b/", t + "a/b/", t + "a/", t, "true", "[]"], "folders")


@check
def endings(d):
    # An error after a change of directory is the script's own, raised once
    # all is put back; an error value as the last value is a result; a halt
    # ends the script alone.
    os.mkdir(os.path.join(d, "sub"))
    write(d, "err.vyx", "Vyx []\nchange-dir %sub\n1 / 0\n")
    write(d, "value.vyx", 'Vyx []\nmake error! "x"\n')
    write(d, "halt.vyx", "Vyx []\nprint 1 halt print 2\n")
    write(d, "args.vyx", "Vyx []\nprint mold system/script/args\n")
    out = run_script(vyx, """
before: system/script
e: try [do %err.vyx]
print [e/id what-dir same? before system/script mold system/state/source-files]
v: do %value.vyx
print [mold type? v v/arg1]
do %halt.vyx
print "after"
do/args %args.vyx 5
do/args %args.vyx [a "b"]
""", d)
    expect(out, [f"zero-divide {os.path.realpath(d)}/ true []", "error! x", "1", "(halted)", "after", "5",
                 '[a "b"]'], "endings")


@check
def header_currencies_and_trace(d):
    write(d, "cur.vyx", "Vyx [currencies: [xyz]]\n")
    write(d, "traced.vyx", "Vyx []\nx: 1 + 2\n")
    out = run_script(vyx, """
do %cur.vyx
print mold find system/locale/currencies/list 'XYZ
tr: func [[push] e c o v r f] [prin [mold :v ""]]
do/trace %traced.vyx :tr
print ""
""", d)
    expect(out, ["[XYZ]", "x: 1 2 "], "currencies and trace")


@check
def include(d):
    # The included file's words exist whether the main script runs from the
    # command line or through do.
    write(d, "lib.vyx", 'Vyx []\nf: "from lib"\n#macro twice: func [x] [x * 2]\n')
    write(d, "main.vyx", "Vyx []\n#include %lib.vyx\nprint f\nprint twice 21\n")
    p = subprocess.run([vyx, "main.vyx"], cwd=d, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect(p.stdout.split("\n"), ["from lib", "42", ""], "vyx main.vyx")
    expect(run_script(vyx, "do %main.vyx", d), ["from lib", "42"], "do %main.vyx")
    # A script in another folder finds its includes beside it, on both roads.
    write(d, "sub/lib.vyx", 'Vyx []\nf: "from sub/lib"\n#macro thrice: func [x] [x * 3]\n')
    write(d, "sub/main.vyx", "Vyx []\n#include %lib.vyx\nprint f\nprint thrice 14\n")
    p = subprocess.run([vyx, "sub/main.vyx"], cwd=d, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect(p.stdout.split("\n"), ["from sub/lib", "42", ""], "vyx sub/main.vyx")
    expect(run_script(vyx, "do %sub/main.vyx\nprint what-dir", d),
           ["from sub/lib", "42", os.path.realpath(d) + "/"], "do %sub/main.vyx")


@check
def script_object(d):
    # The same script object whether the script runs from the command line
    # or through do: its header, its folder, its parent.
    write(d, "sub/p.vyx", 'Vyx [Title: "P"]\nprint [system/script/header/Title system/script/path '
                          'object? system/script/parent]\n')
    p = subprocess.run([vyx, "sub/p.vyx"], cwd=d, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    sub = os.path.realpath(d) + "/sub/"
    expect(p.stdout.split("\n"), ["P " + sub + " true", ""], "vyx sub/p.vyx")
    expect(run_script(vyx, "do %sub/p.vyx", d), ["P " + sub + " true"], "do %sub/p.vyx")


@check
def include_cycles(d):
    # A file that includes itself, or two that include each other, is a
    # preprocessing error naming the file: the script does not run and ends
    # with status 254; through do, the console's catch reports "(halted)".
    # A file included twice, one after the other, is no cycle.
    write(d, "self.vyx", "Vyx []\nprint \"ran\"\n#include %self.vyx\n")
    write(d, "a.vyx", "Vyx []\n#include %b.vyx\nprint \"a ran\"\n")
    write(d, "b.vyx", "Vyx []\n#include %a.vyx\n")
    write(d, "lib.vyx", "Vyx []\nn: 1\n")
    write(d, "twice.vyx", "Vyx []\n#include %lib.vyx\n#include %lib.vyx\nprint n\n")
    for name, where in [("self.vyx", "%self.vyx"), ("a.vyx", "%b.vyx")]:
        p = subprocess.run([vyx, name], cwd=d, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        expect((p.returncode, p.stdout.split("\n")),
               (254, ["*** Preprocessor Error: Include cycle", "*** Where: #include " + where, ""]), name)
    p = subprocess.run([vyx], cwd=d, input="do %self.vyx\n", capture_output=True, text=True, timeout=60)
    expect(p.stdout.split("\n")[3:], ["*** Preprocessor Error: Include cycle", "*** Where: #include %self.vyx",
                                       "(halted)", ""], "do %self.vyx at the console")
    p = subprocess.run([vyx, "twice.vyx"], cwd=d, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect((p.returncode, p.stdout), (0, "1\n"), "a file included twice")


sys.exit(check.run_all("vyx-do-file-"))
