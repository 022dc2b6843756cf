#!/usr/bin/env python3
"""Checks that every path a README.md names exists.

A README names a path in backticks: a span that ends in a file suffix
(`decoded.h`, `tests/lang/*.txt`) or in a slash (`core/`). The path may be
written from the README's own folder or one of its folders, from the root,
or from a folder at the top (a table of the root's README says `gui/clock.vyx` in the row of
`examples/`); a pattern must match at least one file. Words of Vyx such as
`system/script` carry no suffix and are not read as paths; `input.h/.cpp`
names both files. In a `| group | files |` table a bare name (`interpreter`)
is a file's name without its suffix, and a file of that name must be in the
README's folder. Build folders and the files that a build or a run makes
are listed below with their reasons.

usage: scripts/check_readmes.py [ROOT]   (exit 1 and one line per missing path)
"""
import glob
import os
import re
import sys

import check_layers  # its runner: the same arguments and report

SUFFIXES = (".h", ".cpp", ".vyx", ".md", ".py", ".txt", ".cmake", ".sh", ".json", ".yml")
SPAN = re.compile(r"`([^`\s]+)`")
PATH = re.compile(r"^[A-Za-z0-9_.*/-]+$")

# Names of files that the build or a run makes, not in the tree.
MADE = {
    "error_ids.h": "generated from boot/errors.vyx into the build folder (scripts/catalog.cmake)",
    "console-cfg.vyx": "the console's settings, written under the user's cache folder",
}


def named_paths(text):
    """(line number, path) of each span of the text that reads as a path."""
    for number, line in enumerate(text.split("\n"), 1):
        for span in SPAN.findall(line):
            if not PATH.match(span) or span in SUFFIXES or span.startswith("build") or span in MADE:
                continue
            if span.endswith(SUFFIXES) or (span.endswith("/") and len(span) > 1):
                stem, slash, suffix = span.rpartition("/.")
                if slash and stem.endswith(SUFFIXES):  # input.h/.cpp
                    yield number, stem
                    yield number, stem[:stem.rindex(".")] + "." + suffix
                else:
                    yield number, span


def table_stems(text):
    """(line number, stem) of each bare file name in the files column of a `| group | files |` table:
    the spans outside parentheses (inside them a file's functions and words are named)."""
    in_table = False
    for number, line in enumerate(text.split("\n"), 1):
        if re.match(r"^\|\s*group\s*\|\s*files\s*\|", line):
            in_table = True
            continue
        if not line.startswith("|"):
            in_table = False
            continue
        cells = line.split("|")
        if not in_table or len(cells) < 3:
            continue
        depth, outside = 0, []
        for ch in cells[2]:
            depth += ch == "("
            depth -= ch == ")"
            if depth == 0 and ch != ")":
                outside.append(ch)
        for span in SPAN.findall("".join(outside)):
            if re.match(r"^[a-z0-9_]+$", span):
                yield number, span


def stems(base):
    found = set()
    for dirpath, dirs, files in os.walk(base):
        found.update(name.split(".")[0] for name in files)
    return found


def readmes(root):
    for dirpath, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
        if "README.md" in files:
            yield os.path.join(dirpath, "README.md")


def folders(top):
    return [os.path.join(top, d) for d in sorted(os.listdir(top))
            if os.path.isdir(os.path.join(top, d)) and not d.startswith((".", "build"))]


def exists(root, base, path):
    """The path from the README's folder or one of its folders, the root, or a folder at the top."""
    for start in [base] + folders(base) + [root] + folders(root):
        if glob.glob(os.path.join(start, path.lstrip("/"))):
            return True
    return False


def check(root):
    faults = []
    for readme in readmes(root):
        base = os.path.dirname(readme)
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        for number, path in named_paths(text):
            if not exists(root, base, path):
                faults.append(f"{os.path.relpath(readme, root)}:{number}: `{path}` does not exist")
        have = stems(base)
        for number, stem in table_stems(text):
            if stem not in have:
                faults.append(f"{os.path.relpath(readme, root)}:{number}: no file `{stem}.*` in its folder")
    return faults


def main():
    return check_layers.run(check, "path(s) named in a README that do not exist: mend the README or the path",
                            lambda root: "README paths: ok")


if __name__ == "__main__":
    sys.exit(main())
