#!/usr/bin/env python3
"""Checks that #include lines point down the layers.

The layers, lowest first. A folder includes from its own layer and the
layers below it, never from one above:

  runtime/                     memory, collector, text, the platform layer
  datatypes/                   the value cell's datatypes and their actions
  io/                          codecs, checksums, VYXBIN, files, HTTP, clipboard
  evaluator/                   lexer, interpreter, natives, actions, parse
  console/ view/ terminal/     front ends over the evaluator, and the C++
  library/                     routines of the library's modules (one layer)
  boot/                        process entry and start-up

io/ stands above datatypes/: its services make and read values (some
seventy includes of datatypes/), while of the datatypes only the actors of
file!, url! and image! hand work to io, and they do it through the one
narrow header io/actors.h. In the same way the datatypes and io reach the
evaluator through evaluator/call.h (call a function, evaluate a block, read
a word, a callable's frame width, a native by its number), and the datatypes
reach the lexer through evaluator/scan.h. The library's .cpp files are linked
into vyx like the front ends' and rank with them. tools/, bench/, tests/ and
scripts/ stand outside the layers: they include any of them, and no layer
includes them. A new
source folder at the top fails the check until it is placed here.

Any other upward include is a fault unless it is listed below with its
reason, or its include line carries a `// layer: REASON` comment.

usage: scripts/check_layers.py [ROOT]   (exit 1 and one line per fault)
"""
import os
import re
import sys

LAYERS = [("runtime",), ("datatypes",), ("io",), ("evaluator",), ("console", "view", "terminal", "library"), ("boot",)]
OUTSIDE = ("tools", "bench", "tests", "scripts")
RANK = {folder: rank for rank, tier in enumerate(LAYERS) for folder in tier}

# The narrow headers of a layer that the layers named may include, and why.
NARROW = {
    "evaluator/call.h": (("datatypes", "io"),
                         "what an actor or a decoder needs of the evaluator, declared in one place"),
    "evaluator/scan.h": (("datatypes",), "to/make from text and mold of numbers go through the lexer's scan entries"),
    "io/actors.h": (("datatypes",), "the actors of file!, url! and image! hand their reads and writes to io"),
}

# Upward includes that are still there, each with its reason. A new file
# that needs one of these headers says why at its include instead.
EXCEPTIONS = {
    ("datatypes", "evaluator/protect.h"):
        "error! is raised under the protected-evaluation frames, and hands raise the guard that holds it",
}

# Folders that a lower layer may never include, not even with a reason at the
# include: the terminal backend owns the terminal, and what lies below it
# reaches it only through hooks it installs.
SEALED = {"terminal": ("runtime", "datatypes", "io", "evaluator")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"(.*)$')


def allowed(layer, header):
    narrow = NARROW.get(header)
    return (narrow is not None and layer in narrow[0]) or (layer, header) in EXCEPTIONS


def unplaced(root):
    """A source folder at the top that is in no layer and not outside them."""
    faults = []
    for folder in sorted(os.listdir(root)):
        top = os.path.join(root, folder)
        if folder in RANK or folder in OUTSIDE or folder.startswith((".", "build")) or not os.path.isdir(top):
            continue
        for dirpath, dirs, files in sorted(os.walk(top)):
            sources = sorted(n for n in files if n.endswith((".h", ".cpp")))
            if sources:
                rel = os.path.relpath(os.path.join(dirpath, sources[0]), root)
                faults.append(f"{rel}:1: {folder}/ holds sources but has no layer: place it in LAYERS or OUTSIDE")
                break
    return faults


def check(root):
    faults = unplaced(root)
    for layer in RANK:
        top = os.path.join(root, layer)
        for dirpath, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        folder, header = m.group(1), m.group(1) + "/" + m.group(2)
                        if folder in OUTSIDE:
                            where = "from outside the layers"
                        elif folder in RANK and RANK[folder] > RANK[layer]:
                            where = "from a layer above it"
                        else:
                            continue
                        if layer in SEALED.get(folder, ()):
                            faults.append(f"{rel}:{number}: {layer}/ includes {header}: {folder}/ is never "
                                          "included from below")
                            continue
                        if allowed(layer, header) or re.search(r"//\s*layer:\s*\S", m.group(3)):
                            continue
                        faults.append(f"{rel}:{number}: {layer}/ includes {header} {where}")
    return faults


def run(check, failed, passed):
    """Runs a check of the tree at ROOT (the first argument, else this
    script's repository): one line per fault and the count, else `passed`."""
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} {failed}")
        return 1
    print(passed(root))
    return 0


def main():
    def passed(root):
        return f"include layers: ok ({', '.join(f + '/' for f in RANK if os.path.isdir(os.path.join(root, f)))})"
    return run(check, "include(s) against the layers: move the service down, or give the reason with "
               "`// layer: REASON` at the include", passed)


if __name__ == "__main__":
    sys.exit(main())
