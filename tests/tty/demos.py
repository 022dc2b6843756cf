#!/usr/bin/env python3
"""The GUI demos driven by keyboard alone on an 80x24 pane (layout_view.py
checks where the contact form's faces stand and its Save by mouse).

The contact form: Tab through the fields, text typed, a country chosen and the
newsletter box ticked, Enter on Save writes contact.txt; Escape on a second run
leaves it unwritten. The viewer: a text file picked in the file requester, its
first twelve lines in the list, its size in the alert that Size opens, which
Escape closes while the viewer stays.

usage: demos.py VYX EXAMPLES_DIR
"""
import os
import shutil
import sys
import tempfile

from session import Failures, exit_line, has, report, script_session

vyx = os.path.abspath(sys.argv[1])
examples = os.path.abspath(sys.argv[2])
failures = Failures()
check, shown = failures.check, failures.shown
work = tempfile.mkdtemp(prefix="vyx-demos-")


def start(name, path):
    return script_session(name, vyx, path)


def typed(s, text):
    s.tmux("send-keys", "-t", s.name, "-l", text)


try:
    # The form writes contact.txt beside itself: a copy of it here.
    form = os.path.join(work, "form", "form.vyx")
    saved = os.path.join(work, "form", "contact.txt")
    os.makedirs(os.path.dirname(form))
    shutil.copy(os.path.join(examples, "gui", "form.vyx"), form)
    s = start("form", form)
    try:
        if shown(s, "the form", has("Cancel")):
            # Name has the focus; then e-mail, the country list, the box, Save.
            typed(s, "Ada Lovelace")
            s.keys("Tab")
            typed(s, "ada@example.org")
            s.keys("Tab", "Down", "Down", "Tab", "Space", "Tab")
            shown(s, "the fields filled", lambda rows: has("E-mail: ada@example.org")(rows) and has("🞕")(rows))
            s.keys("Enter")
            check("Save ends the form", exit_line(s), ["EXIT=0"])
            got = open(saved).read() if os.path.exists(saved) else None
            check("contact.txt", got, "name: Ada Lovelace\ne-mail: ada@example.org\ncountry: Italy\nnewsletter: yes\n")
    finally:
        s.close()
    os.remove(saved) if os.path.exists(saved) else None
    s = start("form-escape", form)
    try:
        if shown(s, "the form again", has("Cancel")):
            typed(s, "Bob")
            shown(s, "the name typed", has("Name: Bob"))
            s.keys("Escape")
            check("Escape ends the form", exit_line(s), ["EXIT=0"])
            check("nothing written after Escape", os.path.exists(saved), False)
    finally:
        s.close()

    # The viewer starts its requester in its own folder, so a copy of it goes
    # beside the folder holding the file to view.
    folder = os.path.join(work, "viewer")
    os.makedirs(os.path.join(folder, "docs"))
    shutil.copy(os.path.join(examples, "gui", "viewer.vyx"), folder)
    notes = os.path.join(folder, "docs", "notes.txt")
    with open(notes, "w") as f:
        f.write("".join(f"line {n}\n" for n in range(1, 16)))
    size = os.path.getsize(notes)
    s = start("viewer", os.path.join(folder, "viewer.vyx"))
    try:
        if shown(s, "the viewer's file requester", has("Pick a text file to view")):
            # The folders are ../ and docs/; docs/ holds notes.txt alone.
            s.keys("Down", "Enter")
            shown(s, "docs/ opened", has("notes.txt"))
            s.keys("Right", "Enter", "Tab", "Tab", "Enter")
        if shown(s, "the viewer", lambda rows: has("Close")(rows) and has("line 1")(rows)):
            rows = [r.strip() for r in s.rows()]
            check("the file's path", notes in rows, True)
            check("the first twelve lines", [r for r in rows if r.startswith("line ")],
                  [f"line {n}" for n in range(1, 13)])
            s.keys("Enter")
            want = f"notes.txt holds {size} bytes in 15 lines"
            if shown(s, "the size in an alert", has(want)):
                # Escape closes the alert alone; the viewer goes on.
                s.keys("Escape")
                shown(s, "the alert closed", lambda rows: not has(want)(rows) and has("Close")(rows))
            s.keys("Tab", "Enter")
            check("Close ends the viewer", exit_line(s), ["EXIT=0"])
    finally:
        s.close()
finally:
    shutil.rmtree(work, ignore_errors=True)

sys.exit(report(failures))
