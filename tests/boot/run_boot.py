#!/usr/bin/env python3
"""Start-up through the vyx executable: the command line as the library splits
it, the switches before a script and "--catch", the cache path from HOME, a
library module that raises or names a routine the runtime lacks, the start-up
split, boot data given in place of the embedded one (with its image, without
it, damaged), the image and the evaluated modules making the same library,
the generator writing the same boot data every time, and refusing a manifest
line whose file is missing, a routine whose spec is not the runtime's, a
module that raises and one that reads the process outside _at-start.

usage: run_boot.py VYX GEN_BOOT_DATA ROOT BOOT_BLOB
"""
import hashlib
import os
import subprocess
import sys
import tempfile

vyx = os.path.abspath(sys.argv[1])
generator, root, blob = sys.argv[2:5]
# The build's own settings (date=..., download=...), as the build gave them.
settings = sys.argv[5:]
manifest = os.path.join(root, "library", "manifest.txt")
failures = []
checks = 0


def check(label, got, want):
    global checks
    checks += 1
    if got != want:
        failures.append(f"{label}: got {got!r}, expected {want!r}")


def run(args, stdin=b"", env=None, cwd=None):
    e = dict(os.environ)
    e.update(env or {})
    for k in [k for k, v in e.items() if v is None]:
        del e[k]
    return subprocess.run([vyx, *args], input=stdin, capture_output=True, env=e, cwd=cwd, timeout=60)


with tempfile.TemporaryDirectory() as tmp:
    def write(name, text):
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
        return os.path.join(tmp, name)

    write("s.vyx", "Vyx []\nprint mold system/options/args\nprint mold system/script/args\n"
                   "print mold system/options/boot\n")
    r = run(["s.vyx", "a b", 'x"y'], cwd=tmp)
    check("arguments", r.stdout.decode().split("\n")[:3],
          ['["a b" {x"y}]', '{"a b" x"y}', f'"{vyx}"'])
    r = run(["s.vyx", "", "\t"], cwd=tmp)
    check("empty and blank arguments", r.stdout.decode().split("\n")[:2],
          ['["" "^-"]', '{"" "^-"}'])

    # Switches before the script are passed over and "--" ends them, so the
    # script may be named like a switch; its error ends the run with 254.
    # "--catch" opens the console after the script, without the banner.
    write("--s.vyx", "Vyx []\nprint mold system/options/args\n1 / 0\nprint {after}\n")
    failing = "*** Math Error: attempt to divide by zero"
    r = run(["--quiet", "--", "--s.vyx", "a"], stdin=b"print 2\n", cwd=tmp)
    out = r.stdout.decode().split("\n")
    check("switches, then a script with arguments that fails",
          (r.returncode, out[:2], "after" in out or "2" in out), (254, ['["a"]', failing], False))
    r = run(["--catch", "--", "--s.vyx"], stdin=b"print 1 + 1\n", cwd=tmp)
    out = r.stdout.decode().split("\n")
    check("--catch after a failing script", (r.returncode, out[:2], out[-2:], b"--==" in r.stdout),
          (0, ['[]', failing], ["2", ""], False))
    r = run(["--catch"], stdin=b"print 1 + 1\n")
    out = r.stdout.decode().split("\n")
    check("--catch with no script", (r.returncode, out[0], out[3:]), (0, "--== Vyx 0.1.0 ==-- ", ["2", ""]))

    # No arguments: the console reads its input.
    r = run([], stdin=b"print mold reduce [system/options/args system/options/boot system/script/args]\n")
    check("no arguments", r.stdout.decode().split("\n")[3], f'[[] "{vyx}" ""]')

    cache = "print mold system/options/cache\n"
    for label, home, want in [("HOME unset", None, "%/tmp/.vyx/"), ("HOME empty", "", "%/tmp/.vyx/"),
                              ("HOME set", "/h", "%/h/.vyx/")]:
        r = run([], stdin=cache.encode(), env={"HOME": home})
        check(label, r.stdout.decode().split("\n")[3], want)

    # A module that raises: its report, then status 254.
    raising = write("raising.vyx", "Vyx [title: \"raises\"]\nx: 1 / 0\n")
    r = run([], env={"VYX_LIBRARY_FIXTURE": raising})
    check("raising module: status", r.returncode, 254)
    check("raising module: report", r.stdout.decode().split("\n")[0], "*** Math Error: attempt to divide by zero")

    # A routine the runtime does not have stops the boot.
    unknown = write("unknown.vyx", "Vyx []\nr: _routine \"no-such-routine\" [] \"\"\n")
    r = run([], env={"VYX_LIBRARY_FIXTURE": unknown})
    check("unknown routine: status", r.returncode, 254)
    check("unknown routine: message", r.stderr.decode(),
          "*** Boot error: no routine named no-such-routine in the runtime\n")
    check("unknown routine: no console", r.stdout, b"")
    # So does a spec that is not the routine's declaration (arguments swapped).
    swapped = write("swapped.vyx", 'Vyx []\nr: _routine "shift-left" [bits [integer!] data [integer!]] ""\n')
    r = run([], env={"VYX_LIBRARY_FIXTURE": swapped})
    check("swapped routine spec", (r.returncode, r.stderr.decode(), r.stdout),
          (254, "*** Boot error: the spec of routine shift-left differs from its declaration in the runtime\n"
                "  library: [bits [integer!] data [integer!]]\n"
                "  runtime: [data [integer!] bits [integer!]]\n", b""))
    # Doc strings are the module's own: only the signature must agree.
    documented = write("documented.vyx", 'Vyx []\nr: _routine "shift-left" ["shifts" data [integer!] "what" '
                                         'bits [integer!]] ""\nprint r 1 4\n')
    check("routine with doc strings", run([], env={"VYX_LIBRARY_FIXTURE": documented}).stdout.decode()[:3], "16\n")

    # The split, on standard error only when asked for.
    r = run([], env={"VYX_STARTUP_SPLIT": "1"})
    words = r.stderr.decode().split()
    check("split", [w for w in words if not w[0].isdigit()],
          ["start-up:", "init", "ms,", "image", "ms,", "at-start", "ms,", "hand-over", "ms,", "total", "ms"])
    words = run([], env={"VYX_STARTUP_SPLIT": "1", "VYX_BOOT_EVALUATE": "1"}).stderr.decode().split()
    check("split, modules evaluated", [w for w in words if not w[0].isdigit()][3:7], ["decode", "ms,", "modules", "ms,"])
    check("no split", run([]).stderr, b"")

    # Boot data named by the environment replaces the embedded one. Its image
    # is taken in by a runtime that made its own empty heap, which holds only
    # when what that initialisation set beside the heap is what the image's
    # record carries (the embedded image's start sets it from the record).
    r = run([], stdin=b"print 1 + 1\n", env={"VYX_BOOT_DATA": blob, "VYX_STARTUP_SPLIT": "1"})
    check("boot data file", (r.returncode, r.stdout.decode().split("\n")[3], r.stderr.decode().split()[4:5]),
          (0, "2", ["image"]))
    data = open(blob, "rb").read()
    for label, content, want in [
            ("no magic", b"NOTVYXBIN" + data[9:], "Error: Not a Vyxbin file!\n"),
            ("empty", b"", "Error: Not a Vyxbin file!\n")]:
        bad = os.path.join(tmp, "bad.vyxbin")
        with open(bad, "wb") as f:
            f.write(content)
        r = run([], stdin=b"print 1\n", env={"VYX_BOOT_DATA": bad})
        check(label, (r.returncode, r.stdout.decode()), (1, want))
    # The image of the booted library follows the modules from a page
    # boundary; the trailer names where. Without it the modules are evaluated.
    assert data[-16:-8] == b"VYXIMAGE"
    image = int.from_bytes(data[-8:], "little")

    def boot_with(label, content):
        path = os.path.join(tmp, label + ".vyxbin")
        with open(path, "wb") as f:
            f.write(content)
        return run([], stdin=b"print 1 + 1\n", env={"VYX_BOOT_DATA": path})
    r = boot_with("no-image", data[:image])
    check("no image: modules evaluated", (r.returncode, r.stdout.decode().split("\n")[3]), (0, "2"))
    # Cut short: a record runs past the end; the process ends with status 1.
    r = boot_with("truncated", data[:image // 2])
    check("truncated: status", r.returncode, 1)
    check("truncated: no console", b"Vyx" in r.stdout, False)
    # A damaged image is refused: its first buffer's header zeroed (the page
    # its first segment begins with), or a word of its node table changed;
    # one made by a runtime initialised otherwise (its record of that
    # changed) is passed over for the modules.
    heap = image + int.from_bytes(data[image + 12:image + 16], "little")
    segments = heap + 40  # after the magic and the header's words
    segment = heap + int.from_bytes(data[segments:segments + 4], "little")
    frames = (int.from_bytes(data[heap + 16:heap + 20], "little") + 9999) // 10000
    table = segments + 12 * int.from_bytes(data[heap + 12:heap + 16], "little") + 8 * frames
    for label, content in [("first buffer", data[:segment] + bytes(4096) + data[segment + 4096:]),
                           ("node table", data[:table + 8] + bytes([data[table + 8] ^ 16]) + data[table + 9:])]:
        r = boot_with("damaged", content)
        check(f"damaged image: {label}", (r.returncode, r.stdout.decode()),
              (1, "Error: the boot data's image is malformed\n"))
    r = boot_with("other-runtime", data[:image + 16] + bytes(4) + data[image + 20:])
    check("image of another runtime", (r.returncode, r.stdout.decode().split("\n")[3]), (0, "2"))

    # The embedded image is read from the executable's file: a file that no
    # longer holds what was loaded (another program, or this one with the
    # image's first buffer damaged as above) is not read from, and the image
    # is copied from memory. VYX_FORCE_OTHER_EXE names the file read.
    exe = open(vyx, "rb").read()
    at = exe.find(data[image:image + 4096])
    assert at > 0
    first = at + segment - image
    for label, content in [("the same", exe), ("another program", open(generator, "rb").read()),
                           ("its image damaged", exe[:first] + bytes(4096) + exe[first + 4096:])]:
        path = os.path.join(tmp, "other-exe")
        with open(path, "wb") as f:
            f.write(content)
        r = run([], stdin=b"print 1 + 1\n", env={"VYX_FORCE_OTHER_EXE": path})
        check(f"executable's file {label}", (r.returncode, r.stdout.decode().split("\n")[3:4]), (0, ["2"]))

    # Both ways to boot make the same library: every value, binding, new-line
    # marker and flag that the global context reaches (system and
    # system/words among them).
    described = []
    for env in [{}, {"VYX_BOOT_EVALUATE": "1"}]:
        out = os.path.join(tmp, f"described-{len(described)}.txt")
        run([], env={**env, "VYX_BOOT_DESCRIBE": out})
        described.append(open(out).read())
    check("image and evaluation make the same library",
          (len(described[0]) > 100000, described[0] == described[1]), (True, True))
    missing = os.path.join(tmp, "missing.vyxbin")
    r = run([], env={"VYX_BOOT_DATA": missing})
    check("missing boot data", (r.returncode, r.stdout.decode()),
          (1, f"Error: cannot read the boot data {missing}\n"))

    # Two runs of the generator write the boot data the build embedded.
    sums = set()
    for n in range(2):
        out = os.path.join(tmp, f"gen{n}.vyxbin")
        subprocess.run([generator, root, manifest, out, *settings], check=True, timeout=60)
        sums.add(hashlib.sha256(open(out, "rb").read()).hexdigest())
    check("generator is deterministic", sums, {hashlib.sha256(data).hexdigest()})
    check("blob header", data[:8], b"VYXBIN\x01\x05")

    # The generator refuses a manifest line whose file is missing, and a
    # routine whose spec differs from the runtime's, naming both.
    def generate(lines, label):
        path = write(label + ".txt", "".join(line + "\n" for line in lines))
        out = os.path.join(tmp, label + ".vyxbin")
        return subprocess.run([generator, root, path, out], capture_output=True, timeout=60), out

    modules = [line.strip() for line in open(manifest) if line.strip() and not line.strip().startswith("#")]
    g, _ = generate(modules[:3] + ["library/core/no-such-module.vyx"] + modules[3:], "missing")
    check("missing module", (g.returncode, g.stderr.decode()),
          (1, f"gen_boot_data: cannot read {root}/library/core/no-such-module.vyx, named by {tmp}/missing.txt\n"))
    routines_vyx = open(os.path.join(root, "library/core/routines.vyx")).read()
    declared = '"shift-left" ["Shifts the bits of an integer to the left" data [integer!] bits [integer!]]'
    assert declared in routines_vyx
    write("routines.vyx", routines_vyx.replace(declared, '"shift-left" [bits [integer!] data [integer!]]'))
    g, out = generate([os.path.join(tmp, "routines.vyx") if m.endswith("/routines.vyx") else m for m in modules],
                      "swapped")
    check("swapped spec refused", (g.returncode, g.stderr.decode(), os.path.exists(out)),
          (1, f"gen_boot_data: {tmp}/routines.vyx: the spec of routine shift-left differs from its declaration "
              "in the runtime\n  library: [bits [integer!] data [integer!]]\n"
              "  runtime: [data [integer!] bits [integer!]]\n", False))

    # The generator boots the library: a module that raises fails it, reported
    # by its manifest path.
    g, out = generate(modules + [raising], "raising")
    check("raising module while the boot data is made",
          (g.returncode, g.stderr.decode().split("\n")[:1], f"*** In library module: {raising}" in g.stderr.decode(),
           os.path.exists(out)),
          (1, ["*** Math Error: attempt to divide by zero"], True, False))
    # So does a statement that reads the process outside _at-start, which
    # would freeze the build's own into every start; inside it, each start
    # reads its own.
    reading = write("reading.vyx", 'Vyx []\nhome: get-env "HOME"\n')
    g, out = generate(modules + [reading], "reading")
    check("process read while the boot data is made", (g.returncode, g.stderr.decode().split("\n")[0]),
          (1, f"gen_boot_data: {reading}: uses the environment while the library is built; "
              "the statement belongs in _at-start"))
    at_start = write("at-start.vyx", 'Vyx []\n_at-start [home: get-env "HOME"]\n')
    g, out = generate(modules + [at_start], "at-start")
    r = run([], stdin=b"print home\n", env={"VYX_BOOT_DATA": out, "HOME": "/h"})
    check("process read at start", (g.returncode, r.stdout.decode().split("\n")[3]), (0, "/h"))

for f in failures:
    print("FAIL " + f)
print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
