#!/usr/bin/env python3
"""Layouts on a real terminal, driven through tmux: a small view drawn where
its layout placed the faces and closed by a click on its button; a face made
by make-face in an actor and drawn at its offset; the contact
form demo, whose faces' texts stand where the same layout reports them when
run piped, and whose Save button writes its fields to a file.

usage: layout_view.py VYX SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from session import Session, report

vyx = os.path.abspath(sys.argv[1])
source = os.path.join(os.path.abspath(sys.argv[2]), "examples", "gui", "form.vyx")
failures = []


def click(s, col, row):
    """A left press and release at a cell, both counted from 0."""
    for end in "Mm":
        s.tmux("send-keys", "-t", s.name, "-l", f"\x1b[<0;{col + 1};{row + 1}{end}")
        time.sleep(0.1)


def at(rows, text, row, first, width):
    """Whether the text stands on the row between the columns first and first + width."""
    line = rows[row] if row < len(rows) else ""
    pos = line.find(text, first)
    return pos >= first and pos + len(text) <= first + width


work = tempfile.mkdtemp(prefix="vyx-layout-")
try:
    # A text and a button: "Hello" at 1x1 (10x1), "OK" at 12x1 (5x1).
    script = os.path.join(work, "hello.vyx")
    with open(script, "w") as f:
        f.write('Vyx []\nsystem/view/platform/mouse-event?: true\nview [text "Hello" button "OK" [unview]]\n')
    s = Session("hello", f"cd {work} && {vyx} hello.vyx; echo EXIT=$?; sleep 60", 80, 24)
    try:
        if not s.wait_for(lambda rows: any("OK" in r for r in rows)):
            failures.append(f"hello: not drawn: {s.screen()}")
        else:
            rows = s.rows()
            if not (at(rows, "Hello", 1, 1, 10) and at(rows, "OK", 1, 12, 5)):
                failures.append(f"hello: row 1 is {rows[1]!r}")
            click(s, 13, 1)
            if not s.wait_for(lambda rows: "EXIT=0" in rows, 30):
                failures.append(f"hello: a click on OK did not end the view: {s.screen()}")
    finally:
        s.close()

    # A face made by make-face and put into the pane by an actor is drawn
    # where its /offset says: "Added" at 1x2, below the buttons.
    script = os.path.join(work, "add.vyx")
    with open(script, "w") as f:
        f.write('Vyx []\nsystem/view/platform/mouse-event?: true\n'
                'view [size 20x4 button "Add" [append face/parent/pane make-face/spec/offset \'text ["Added"] 1x2]'
                ' button "Quit" [unview]]\n')
    s = Session("add", f"cd {work} && {vyx} add.vyx; echo EXIT=$?; sleep 60", 80, 24)
    try:
        if not s.wait_for(lambda rows: any("Quit" in r for r in rows)):
            failures.append(f"add: not drawn: {s.screen()}")
        else:
            click(s, 2, 1)
            if not s.wait_for(lambda _: at(s.rows(), "Added", 2, 1, 10), 30):
                failures.append(f"add: the made face is not drawn at 1x2: {s.screen()}")
            click(s, 8, 1)
            if not s.wait_for(lambda rows: "EXIT=0" in rows, 30):
                failures.append(f"add: a click on Quit did not end the view: {s.screen()}")
    finally:
        s.close()

    # The form, copied here: it writes beside itself. Where the layout puts
    # each face, piped.
    form = os.path.join(work, "form.vyx")
    shutil.copy(source, form)
    piped = subprocess.run([vyx, form, "--report"], capture_output=True, text=True, cwd=work, timeout=300)
    faces = []
    for line in piped.stdout.splitlines():
        kind, offset, size, text = line.split(" ", 3)
        x, y = map(int, offset.split("x"))
        w, _ = map(int, size.split("x"))
        faces.append((kind, x, y, w, text.strip('"')))
    if len(faces) != 9:
        failures.append(f"form: the piped report is {piped.stdout!r} {piped.stderr!r}")
    s = Session("form", f"cd {work} && {vyx} {form}; echo EXIT=$?; sleep 60", 80, 24)
    try:
        if not s.wait_for(lambda rows: any("Cancel" in r for r in rows)):
            failures.append(f"form: not drawn: {s.screen()}")
        else:
            rows = s.rows()
            for kind, x, y, w, text in faces:
                if text and not at(rows, text, y, x, w):
                    failures.append(f"form: {kind} {text!r} is not at {x}x{y}: row {rows[y]!r}")
            save = [f for f in faces if f[4] == "Save"][0]
            click(s, save[1] + 1, save[2])
            if not s.wait_for(lambda rows: "EXIT=0" in rows, 30):
                failures.append(f"form: Save did not end the view: {s.screen()}")
            saved = os.path.join(work, "contact.txt")
            got = open(saved).read() if os.path.exists(saved) else None
            want = "name: \ne-mail: \ncountry: France\nnewsletter: no\n"
            if got != want:
                failures.append(f"form: contact.txt holds {got!r}, expected {want!r}")
    finally:
        s.close()
finally:
    shutil.rmtree(work, ignore_errors=True)

sys.exit(report(failures))
