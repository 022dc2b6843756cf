#!/usr/bin/env python3
"""alert and the file and folder requesters on an 80x24 terminal, driven in
tmux by keyboard alone: what they show read off the pane, what they return
written by the script to a log.

alert: a window titled "Message" whose text and OK stand whole on the pane;
Enter, Escape or Space closes it and the script goes on; a block message is
reduced and formed; an error in a handler while it is up is reported and the
window stays; quit is not swallowed.

request-file: the title, the two frames and the buttons on the pane, a long
name cut to the list's width; Enter on a folder descends, Enter on a file
fills the Selected field, Open gives the folder joined with the name; Cancel,
and Open with an empty field, give none. request-dir: the list starts with
../, and OK gives the folder entered last.

usage: requesters.py VYX
"""
import os
import shutil
import sys

from session import Failures, Scratch, exit_line, has, report, script_session

vyx = os.path.abspath(sys.argv[1])
failures = Failures()
check, shown = failures.check, failures.shown
scratch = Scratch("vyx-requesters-")
script, log = scratch.script, scratch.log


def start(name, path):
    return script_session(name, vyx, path)


def logged(name, want):
    check(f"{name} log", scratch.await_log(name, want), want)


def selected(rows):
    """The text of the Selected field, or None when it is not on the pane."""
    for row in rows:
        if "Selected:" in row:
            return row.split("Selected:")[1].strip(" │")
    return None


# alert. A spy handler, on keys the alert does not take, logs the title of
# the window the key went to, raises an error, or quits.
LONG = "Saved 3 files to the backup folder; the next backup runs tonight at 11"
s = start("alert", script("alert", f"""
insert-event-func 'spy [
    if event/type = 'key [
        w: face
        while [w/type <> 'window] [w: w/parent]
        switch event/key [
            #"t" [write/append LOG rejoin [w/text " "]]
            #"e" [do make error! "spy fault"]
            #"q" [quit/return 3]
        ]
    ]
    none
]
alert "{LONG}"
write/append LOG "one "
alert [1 + 1 2 * 3]
write/append LOG "two "
alert "three"
write/append LOG "three "
alert "last"
write/append LOG "four "
"""))
try:
    if shown(s, "the first alert", has("OK")):
        rows = s.rows()
        check("the long message on one row, whole", [r.strip() for r in rows if "backup" in r], [LONG])
        s.keys("t")
        logged("alert", ["Message"])
        s.keys("e")
        shown(s, "an error in a handler is reported", has("*** User Error: spy fault"))
        s.keys("t")
        logged("alert", ["Message", "Message"])
        check("the alert stays after the error", any(LONG in r for r in s.rows()), True)
        s.keys("Enter")
        logged("alert", ["Message", "Message", "one"])
    if shown(s, "a block message reduced and formed", lambda rows: any(r.strip() == "2 6" for r in rows)):
        s.keys("Escape")
        logged("alert", ["Message", "Message", "one", "two"])
    if shown(s, "the third alert", lambda rows: any(r.strip() == "three" for r in rows)):
        s.keys("Space")
        logged("alert", ["Message", "Message", "one", "two", "three"])
    if shown(s, "the last alert", lambda rows: any(r.strip() == "last" for r in rows)):
        s.keys("q")
        check("quit in the alert ends the script", exit_line(s), ["EXIT=3"])
        check("nothing runs after the quit", log("alert")[-1:], ["three"])
finally:
    s.close()


# A requester up when the window under it closes (a timer of that window):
# it stays up, and answers only once the user is done with it.
s = start("under", script("under", """
; A window a modal one disabled stays disabled once closed: each scene
; lays out its own.
under: does [
    n: -1000
    view main: layout [
        button "alert" [
            n: 0
            alert "still here"
            write/append LOG "alert "
        ]
        button "file" [
            n: 0
            write/append LOG rejoin [mold request-file/title "Pick" " "]
        ]
        text "main" rate 20 on-time [
            n: n + 1
            if n = 3 [write/append LOG "closing " unview/only main]
        ]
    ]
]
under
under
"""))
try:
    s.keys("Space")
    if shown(s, "the alert over the closing window", has("still here")):
        logged("under", ["closing"])
        s.keys("t")
        check("the alert waits for the user", [has("still here")(s.rows()), log("under")], [True, ["closing"]])
        s.keys("Enter")
        logged("under", ["closing", "alert"])
    shown(s, "the window again", has("file"))
    s.keys("Tab", "Space")
    if shown(s, "the requester over the closing window", has("Cancel")):
        logged("under", ["closing", "alert", "closing"])
        s.keys("Tab", "Tab", "Tab", "Enter")
        logged("under", ["closing", "alert", "closing", "none"])
    check("the script's end", exit_line(s), ["EXIT=0"])
    check("no error reported", has("Error")(s.rows()), False)
finally:
    s.close()


# A folder to pick from: one subfolder holding one file, and two files, one
# with a name longer than the file list is wide.
pick = os.path.join(scratch.dir, "pick")
os.makedirs(os.path.join(pick, "sub"))
LONG_NAME = "a-file-whose-name-is-longer-than-the-list-that-shows-it.txt"
for name in ["a.txt", LONG_NAME, os.path.join("sub", "inner.txt")]:
    with open(os.path.join(pick, name), "w") as f:
        f.write("x\n")

s = start("request", script("request", f"""
change-dir %{pick}/
foreach pick [
    [request-file/title "Pick"]
    [request-file/title "Pick"]
    [request-file/title "Pick"]
    [request-dir]
] [write/append LOG rejoin [mold do pick " "]]
"""))
try:
    # The first request: into sub/, inner.txt into the field, Open.
    if shown(s, "the file requester", has("Cancel")):
        rows = s.rows()
        check("the title", [r.strip() for r in rows if "Pick" in r], ["Pick"])
        check("the frames", [has(" Folders ")(rows), has(" Files ")(rows)], [True, True])
        check("Open on the pane", has("Open")(rows), True)
        # On 80 columns the window is 76 wide and its file list 46.
        cut = [r for r in rows if "a-file-whose" in r]
        check("the long name cut to the list", [(LONG_NAME[:46] in r, LONG_NAME[:47] in r) for r in cut],
              [(True, False)])
        check("the long name not wrapped", has(LONG_NAME[46:56])(rows), False)
        check("the window's width", [len(r) for r in rows if "Selected:" in r], [77])
        # The folders are ../ and sub/.
        s.keys("Down", "Enter")
        shown(s, "Enter on sub/ shows its path", has(os.path.join(pick, "sub") + "/"))
        s.keys("Right", "Enter")
        shown(s, "Enter on a file fills the field", lambda rows: selected(rows) == "inner.txt")
        s.keys("Tab", "Tab", "Enter")
        logged("request", [f"%{pick}/sub/inner.txt"])
    # The second: a file in the field, then Cancel.
    if shown(s, "the second file requester", lambda rows: any(r.strip() == pick + "/" for r in rows)):
        s.keys("Right", "Enter")
        shown(s, "a file in the field", lambda rows: bool(selected(rows)))
        s.keys("Tab", "Tab", "Tab", "Enter")
        logged("request", [f"%{pick}/sub/inner.txt", "none"])
    # The third: Open with the field empty.
    if shown(s, "the third file requester", lambda rows: selected(rows) == ""):
        s.keys("Tab", "Tab", "Tab", "Enter")
        logged("request", [f"%{pick}/sub/inner.txt", "none", "none"])
    # The folder requester: ../ first; into sub/, OK.
    if shown(s, "the folder requester", lambda rows: has("OK")(rows) and has("Cancel")(rows)):
        rows = s.rows()
        top = [i for i, r in enumerate(rows) if " Folders " in r]
        check("the first folder", [rows[i + 1].split("│")[1].strip() for i in top], ["../"])
        s.keys("Down", "Enter")
        shown(s, "Enter on sub/ fills the field", lambda rows: selected(rows) == f"{pick}/sub/")
        s.keys("Tab", "Tab", "Enter")
        logged("request", [f"%{pick}/sub/inner.txt", "none", "none", f"%{pick}/sub/"])
    check("the script's end", exit_line(s), ["EXIT=0"])
finally:
    s.close()

# On a narrow terminal the requester is as narrow: every frame and both
# buttons stand whole on 48 columns.
s = script_session("narrow", vyx, script("narrow", f"""
change-dir %{pick}/
write/append LOG rejoin [mold request-file " "]
"""), width=48)
try:
    if shown(s, "the narrow file requester", has("Cancel")):
        rows = s.rows()
        check("the frames closed on the pane", [r.rstrip()[-1:] for r in rows if " Folders " in r or "Selected:" in r],
              ["\u256e", "\u2502"])
        check("no row wider than the pane", max(len(r) for r in rows) <= 48, True)
        s.keys("Right", "Down", "Enter")
        shown(s, "a file in the field", lambda rows: bool(selected(rows)))
        s.keys("Tab", "Tab", "Enter")
        logged("narrow", [f"%{pick}/a.txt"])
finally:
    s.close()
    shutil.rmtree(scratch.dir, ignore_errors=True)

sys.exit(report(failures))
