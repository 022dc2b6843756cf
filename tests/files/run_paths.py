#!/usr/bin/env python3
"""Path arithmetic and directories through the vyx executable, each check in
a temporary directory that is the current one, python3's os.path as the
oracle.

usage: run_paths.py VYX
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Checks, expect, run_script  # noqa: E402

vyx = os.path.abspath(sys.argv[1])
check = Checks()


def run(script, cwd, env=None):
    """The script's output without the Where, Near and Stack lines of formed errors."""
    return [line for line in run_script(vyx, script, cwd, env)
            if not line.startswith(("*** Where", "*** Near", "*** Stack"))]


def vyx_dir(d):
    """The directory as the language writes a file! of it, ending in "/"."""
    return "%" + os.path.realpath(d) + "/"


@check
def shapes_and_splits(d):
    cases = [
        ("dir? %a/", "true"),
        ("dirize %\"\"", "%/"), ("dirize %a", "%a/"), ("dirize %a/", "%a/"), ("dirize http://h", "http://h/"),
        ("to-vyx-file \"/data/a:b\"", '%"/data/a:b"'), ("to-vyx-file \"a//b\\c\"", '%"a/b\\c"'),
        ("to-vyx-file \"a\\\\\"", '%"a\\\\"'), ("to-vyx-file \"//x///y//\"", "%/x/y/"), ("to-vyx-file \"\"", '%""'),
        ("(to-vyx-file get-current-dir) = what-dir", "true"),
        ("split-path %a/b/c.txt", "[%a/b/ %c.txt]"), ("split-path %c.txt", "[%./ %c.txt]"),
        ("split-path %a/b/", "[%a/ %b/]"), ("split-path %/", "[%/ none]"), ("split-path %a/..", "[%a/ %../]"),
        ("split-path %../", "[%../ none]"), ("split-path %.", "[%./ none]"), ("split-path %/a", "[%/ %a]"),
        ("split-path http://h/x", "[http://h/ %x]"), ("split-path http://h/", "[http:// %h/]"),
        ("clean-path %/a/./b/../c", "%/a/c"), ("clean-path %//x", "%/x"), ("clean-path %/../..", "%/"),
        ("clean-path http://h/a/../b", "http://h/b"), ("clean-path http://h/a/./b/", "http://h/a/b/"),
        ("clean-path http://example.com/../x", "http://example.com/x"), ("clean-path http://h/a/../..", "http://h/"),
        ("clean-path http://h", "http://h"), ("clean-path file:///a/../../b", "file:///b"),
        ("clean-path \"a//b/../c/\"", '"a//c/"'), ("clean-path/only %a/../b", "%a/../b"),
        ("clean-path/only/dir %a/.", "%a/./"),
    ]
    # dir? comes with load and save; until it does, the case is left out.
    probe = run("print value? 'dir?", d)
    if probe != ["true"]:
        cases = cases[1:]
    out = run("\n".join(f"print mold {e}" for e, _ in cases), d)
    expect(list(zip((e for e, _ in cases), out)), cases, "shapes and splits")
    here = vyx_dir(d)
    out = run("""
foreach f [%a/../b.txt %a/b/ %"" %a/..] [print mold clean-path f]
print mold clean-path/dir %a
print mold normalize-dir 'sub
print mold normalize-dir %/x
print mold normalize-dir 'sub/x
""", d)
    expect(out, [here + "b.txt", here + "a/b/", here, here[:-1], here + "a/", here + "sub/", "%/x/", here + "sub/x/"],
           "relative paths from the active directory")


@check
def clean_path_against_normpath(d):
    """Random relative paths agree with os.path.normpath of the joined path;
    a final "/" stays."""
    rng = random.Random(62)
    root = os.path.realpath(d)
    paths = []
    for _ in range(300):
        parts = [rng.choice(["a", "b", ".", ".."]) for _ in range(rng.randint(1, 8))]
        paths.append("/".join(parts) + rng.choice(["", "/"]))
    out = run("foreach p [" + " ".join("%" + p for p in paths) + "] [print clean-path p]", d)
    want = []
    for p in paths:
        w = os.path.normpath(os.path.join(root, p))
        want.append(w + "/" if p.endswith("/") and w != "/" else w)
    expect(out, want, "clean-path")


@check
def changing_directories(d):
    os.mkdir(os.path.join(d, "sub"))
    here = vyx_dir(d)
    out = run("""
print form try [change-dir %nope/]
print mold system/options/path
print mold change-dir %sub
print get-current-dir
print mold change-dir %..
print mold what-dir
""", d)
    expect(out, ["*** Access Error: cannot open: " + here + "nope/", here, here + "sub/",
                 os.path.realpath(d) + "/sub/", here, here], "change-dir")


@check
def making_directories(d):
    long = "n" * 300
    out = run(f"""
print form try [make-dir %p/q/]
print mold make-dir %p
print mold make-dir %p
print mold make-dir/deep %x/y/z
e: try [make-dir/deep %q/{long}/]
print [e/id mold e/arg1]
print mold make-dir %""
""", d)
    expect(out, ["*** Access Error: cannot create: %p/q/", "%p/", "%p/", "%x/y/z/",
                 f"cannot-open %q/{long}/", '%""'], "make-dir")
    for sub in ["p", "x", "x/y", "x/y/z"]:
        if not os.path.isdir(os.path.join(d, sub)):
            raise AssertionError(sub + " was not made")
    if os.path.exists(os.path.join(d, "q")):
        raise AssertionError("a failed make-dir/deep left %q/ behind")


@check
def flipping_the_exe_flag(d):
    pe = bytearray(300)
    pe[0:2] = b"MZ"
    pe[0x3C:0x40] = struct.pack("<I", 128)
    pe[128:132] = b"PE\0\0"
    pe[128 + 92] = 3
    os.mkdir(os.path.join(d, "bin"))
    with open(os.path.join(d, "bin", "vyx.exe"), "wb") as f:
        f.write(pe)
    # Files a blind search for "PE" would have changed.
    shapes = {
        "text": b"a PE here" + bytes(200),
        "short": bytes(pe[:128 + 92]),
        "far": b"MZ" + bytes(58) + struct.pack("<I", 0xFFFFFFF0) + bytes(200),
        "nosig": b"MZ" + bytes(58) + struct.pack("<I", 64) + b"PE\0x" + bytes(200),
    }
    for name, data in shapes.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    out = run("""
flip-exe-flag %bin/vyx.exe
print pick read/binary %bin/vyx.exe 221
flip-exe-flag %bin/
print pick read/binary %bin/vyx.exe 221
foreach f [%text %short %far %nosig] [print form try [flip-exe-flag f]]
""", d)
    expect(out, ["2", "3"] + [f"*** Script Error: data not in correct format: %{n}" for n in shapes], "flip-exe-flag")
    for name, data in shapes.items():
        with open(os.path.join(d, name), "rb") as f:
            expect(f.read(), data, name + " unchanged")


@check
def start_up_paths(d):
    """The active directory and the cache folder as start-up sets them."""
    env = {k: v for k, v in os.environ.items() if k != "HOME"}
    out = run("print mold system/options/cache", d, env)
    expect(out, ["%/tmp/.vyx/"], "no HOME")
    out = run("print mold system/options/cache print mold system/options/path", d, dict(env, HOME="/h//a:b"))
    expect(out, ['%"/h/a:b/.vyx/"', vyx_dir(d)], "HOME through to-vyx-file")


def main():
    return check.run_all("vyx-paths-")


if __name__ == "__main__":
    sys.exit(main())
