#!/usr/bin/env python3
"""A preprocessor error typed at the prompt prints its two lines and
"(halted)", and the prompt comes back and takes the next line.

usage: preproc_halt.py VYX
"""
import sys
import time

from session import Session, report

vyx = sys.argv[1]


def wait_for(s, text, timeout=10):
    s.wait_for(lambda lines: any(line == text for line in lines), timeout)


s = Session("preproc", vyx, 100, 20)
try:
    wait_for(s, ">>")
    s.type_line("expand-directives [#either true [a]]")
    wait_for(s, "(halted)")
    s.type_line("1 + 2")
    wait_for(s, "== 3")
    time.sleep(0.3)
    lines = s.screen()
    want = ["--== Vyx 0.1.0 ==--", "Type HELP for starting information.",
            ">> expand-directives [#either true [a]]", "*** Preprocessor Error: Syntax error",
            "*** Where: #either true [a]", "(halted)", ">> 1 + 2", "== 3", ">>"]
    failures = [] if lines == want else ["expected:\n  " + "\n  ".join(want) + "\ngot:\n  " + "\n  ".join(lines)]
finally:
    s.close()
sys.exit(report(failures))
