#!/usr/bin/env python3
"""Help and the shell commands take the console's width: in a 60-column pane
`? system` keeps every line within 59 columns and `ls` of ten names puts two
to a row; after the window grows to 120 columns, `? system` fills lines to
column 119. Drives vyx inside tmux.

usage: help_width.py VYX
"""
import os
import shutil
import sys
import tempfile

from session import Session, report

vyx = sys.argv[1]
failures = []
folder = tempfile.mkdtemp(prefix="vyx-ls-")
names = [f"name-{i:02d}.txt" for i in range(10)]
for name in names:
    open(os.path.join(folder, name), "w").close()


def after_prompt(lines, marker):
    """The lines after the last one holding `marker`, up to the prompt."""
    last = max(i for i, line in enumerate(lines) if marker in line)
    return lines[last:]


s = Session("help_width", vyx, 60, 40)
try:
    s.wait_for(lambda lines: lines and lines[-1] == ">>")
    s.type_line(f"cd %{folder}/")
    s.type_line("ls")
    s.wait_for(lambda lines: any("name-09.txt" in line for line in lines) and lines[-1] == ">>")
    rows = [line for line in s.screen() if "name-" in line]
    if len(rows) != 5 or any(sum(n in row for n in names) != 2 for row in rows):
        failures.append(f"ls in 60 columns: {rows!r}")
    s.type_line("? system")
    s.wait_for(lambda lines: any("SYSTEM is an object!" in line for line in lines) and lines[-1] == ">>")
    wide = [line for line in s.screen() if len(line) > 59]
    if wide:
        failures.append(f"? system in 60 columns: {wide!r}")
    s.resize(120, 40)
    s.type_line("? system")
    s.wait_for(lambda lines: sum("SYSTEM is an object!" in line for line in lines) >= 1 and lines[-1] == ">>"
               and any(len(line) > 60 for line in lines))
    lines = s.screen()
    if max(len(line) for line in lines) != 119:
        failures.append(f"? system in 120 columns: longest {max(len(line) for line in lines)}")
finally:
    s.close()
    shutil.rmtree(folder, ignore_errors=True)
sys.exit(report(failures))
