#!/usr/bin/env python3
"""The layer checker fails on an upward include and passes on allowed ones.

Each case is one file in an otherwise empty tree; then the real tree is copied
and an upward include added to one of its files must fail there, naming the
file and the line.
"""
import os
import shutil
import subprocess
import sys
import tempfile

checker = sys.argv[1]
cases = [
    # (file, text, passes)
    ("runtime/a.cpp", '#include "runtime/cell.h"\n', True),
    ("runtime/a.cpp", '#include "datatypes/block.h"\n', False),
    ("runtime/a.cpp", '#include "evaluator/parse.h"\n', False),
    ("runtime/a.cpp", '#include "evaluator/parse.h"  // layer: the test says why\n', True),
    ("runtime/a.cpp", '#include "evaluator/call.h"\n', False),  # narrow, but not for the runtime
    ("runtime/a.cpp", '#include "tools/boot_data.h"\n', False),  # outside the layers
    ("datatypes/a.cpp", '#include "evaluator/parse.h"\n', False),
    ("datatypes/a.h", '#include "evaluator/call.h"\n', True),  # the evaluator's narrow header
    ("datatypes/a.cpp", '#include "evaluator/protect.h"\n', True),  # a listed exception
    ("datatypes/a.cpp", '#include "boot/init.h"\n', False),
    ("datatypes/a.cpp", '#include "io/actors.h"\n', True),
    ("datatypes/a.cpp", '#include "io/file_io.h"\n', False),
    ("io/a.cpp", '#include "datatypes/block.h"\n', True),
    ("io/a.cpp", '#include "evaluator/interpreter.h"\n', False),
    ("io/a.cpp", '#include "evaluator/call.h"\n', True),
    ("io/a.cpp", '#include "evaluator/scan.h"\n', False),  # narrow, for the datatypes alone
    ("io/a.cpp", '#include "io/actors.h"\n', True),
    ("evaluator/a.cpp", '#include "datatypes/block.h"\n', True),
    ("evaluator/a.cpp", '#include "console/repl.h"\n', False),
    ("view/a.cpp", '#include "terminal/keys.h"\n', True),  # one layer
    # The terminal backend is sealed from below: no reason at the include lets it through.
    ("runtime/a.cpp", '#include "terminal/widgets.h"  // layer: a reason\n', False),
    ("datatypes/a.cpp", '#include "terminal/screen.h"  // layer: a reason\n', False),
    ("evaluator/a.cpp", '#include "terminal/render.h"  // layer: a reason\n', False),
    ("console/a.cpp", '#include "terminal/render.h"\n', True),
    ("console/a.cpp", '#include "boot/init.h"\n', False),
    ("library/core/a.cpp", '#include "boot/init.h"\n', False),  # the library's C++ ranks with the front ends
    ("library/core/a.cpp", '#include "console/repl.h"\n', True),
    ("evaluator/a.cpp", '#include "library/core/a.h"\n', False),
    ("boot/a.cpp", '#include "console/repl.h"\n', True),
    ("tools/a.cpp", '#include "boot/init.h"\n', True),
    ("widgets/a.cpp", '#include "runtime/cell.h"\n', False),  # a source folder with no layer
]
failed = 0


def run(root):
    return subprocess.run([sys.executable, checker, root], capture_output=True, text=True)


for path, text, passes in cases:
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, os.path.dirname(path)))
        with open(os.path.join(root, path), "w") as f:
            f.write("// a fixture\n" + text)
        r = run(root)
        # A fault names the file and the line of the include.
        if (r.returncode == 0) != passes or (not passes and f"{path}:" not in r.stdout):
            failed += 1
            print(f"FAIL {path}: {text.strip()} -> exit {r.returncode}\n{r.stdout}")

# The real tree passes; one upward include added to a copy of it fails.
source = os.path.dirname(os.path.dirname(os.path.abspath(checker)))
added = [("datatypes/block.cpp", '#include "boot/init.h"'), ("io/vyxbin.cpp", '#include "evaluator/interpreter.h"'),
         ("library/core/routines.cpp", '#include "boot/init.h"')]
for path, include in [(None, None)] + added:
    with tempfile.TemporaryDirectory() as root:
        for folder in ("runtime", "datatypes", "io", "evaluator", "library", "boot"):
            shutil.copytree(os.path.join(source, folder), os.path.join(root, folder),
                            ignore=lambda d, names: [n for n in names if n.endswith((".vyx", ".md"))])
        where = None
        if path:
            with open(os.path.join(root, path)) as f:
                lines = f.read().split("\n")
            at = next(i for i, line in enumerate(lines) if line.startswith("#include")) + 1
            lines.insert(at, include)
            with open(os.path.join(root, path), "w") as f:
                f.write("\n".join(lines))
            where = f"{path}:{at + 1}: "
        r = run(root)
        if (r.returncode == 0) != (path is None) or (where and not r.stdout.startswith(where)):
            failed += 1
            print(f"FAIL copy of the tree with {path}: {include} -> exit {r.returncode}\n{r.stdout}")
total = len(cases) + 1 + len(added)
print(f"{total - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
