#!/usr/bin/env python3
"""On a terminal the console names its window "Vyx Console", prompts after the
banner and knows the window's size. Drives vyx inside tmux.

usage: title.py VYX
"""
import sys

from session import Session, report

vyx = sys.argv[1]
failures = []
s = Session("title", vyx, 80, 24)
try:
    s.wait_for(lambda lines: lines and lines[-1] == ">>")
    # The screen without its empty lines: the banner's two, then the prompt.
    if s.screen()[:3] != ["--== Vyx 0.1.0 ==--", "Type HELP for starting information.", ">>"]:
        failures.append(f"banner and prompt: got {s.screen()[:3]}")
    title = s.tmux("display-message", "-p", "-t", s.name, "#{pane_title}").strip()
    if title != "Vyx Console":
        failures.append(f"title: expected 'Vyx Console', got {title!r}")
    s.type_line("system/console/size")
    s.wait_for(lambda lines: any(line.startswith("==") for line in lines))
    got = [line for line in s.screen() if line.startswith("==")]
    if got != ["== 80x24"]:
        failures.append(f"size: expected ['== 80x24'], got {got}")
finally:
    s.close()
sys.exit(report(failures))
