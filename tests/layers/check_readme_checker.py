#!/usr/bin/env python3
"""The README checker fails on a path or a file table name that does not exist, and passes on the rest.

Each case is one README in a small tree holding src/a.h, src/part/b.cpp and examples/gui/c.vyx.
"""
import os
import subprocess
import sys
import tempfile

checker = sys.argv[1]
table = "| group | files |\n|---|---|\n"
cases = [
    # (README's folder, its text, passes)
    ("src", "`a.h`, `part/b.cpp`, `src/part/`, `gui/c.vyx`, `system/script`, `build-x/y.h`\n", True),
    ("src", "see `c.h`\n", False),
    (".", "see `src/part/b.h`\n", False),
    (".", "`src/a.h/.cpp`\n", False),  # names a.cpp too
    (".", "see `docs/`\n", False),
    ("src", table + "| core | `a` (what `no_such` does), `b` |\n", True),
    ("src", table + "| core | `a`, `gone` |\n", False),
]
failed = 0
for folder, text, passes in cases:
    with tempfile.TemporaryDirectory() as root:
        for path in ("src/a.h", "src/part/b.cpp", "examples/gui/c.vyx"):
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            open(os.path.join(root, path), "w").close()
        with open(os.path.join(root, folder, "README.md"), "w") as f:
            f.write("# a fixture\n\n" + text)
        r = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
        # A fault names the README and the line (the last of the fixture).
        line = 2 + text.count("\n")
        if (r.returncode == 0) != passes or (not passes and f"README.md:{line}:" not in r.stdout):
            failed += 1
            print(f"FAIL {folder}/README.md: {text.strip()} -> exit {r.returncode}\n{r.stdout}")
print(f"{len(cases) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
