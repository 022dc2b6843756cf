#!/usr/bin/env python3
"""The console's comforts, timed inside one vyx process (median of many calls,
after a warm-up): one complete-input of a word over a global context of at
least 2,400 words with a value, against python3's rlcompleter completing over
as many names; a file-name completion in a folder of 10,000 entries; and
help-string system and what, the text built but not printed. Goals: 10 ms for
the word (a third of a 33 ms frame), 50 ms for the file, 50 ms for each help.

usage: console_help.py VYX [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

vyx = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 21
python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"

PROGRAM = """Vyx []
; Enough words with a value for the context the goal names.
n: 0
foreach w words-of system/words [if value? w [n: n + 1]]
i: 0
while [n + i < 2400] [set to word! rejoin ["bench-word-" i] i  i: i + 1]
n: 0
foreach w words-of system/words [if value? w [n: n + 1]]
print ["words" n]
time-it: func [label code /local times t] [
    do code
    times: copy []
    loop ROUNDS [
        t: dt code
        append times to-integer 1000000 * to float! t
    ]
    sort times
    print [label pick times (length? times) + 1 / 2 first times]
]
time-it "word" [vyx-complete-input tail "pri" true]
time-it "file" [vyx-complete-input tail "%f-12" true]
time-it "help-system" [help-string system]
time-it "what" [what/buffer]
"""


def vyx_times(folder):
    text = PROGRAM.replace("ROUNDS", str(rounds))
    script = os.path.join(folder, "bench.vyx")
    with open(script, "w") as f:
        f.write(text)
    out = subprocess.run([vyx, script], cwd=folder, capture_output=True, text=True, check=True).stdout
    result = {}
    for line in out.splitlines():
        parts = line.split()
        result[parts[0]] = [int(p) for p in parts[1:]]
    return result


def python_time(count):
    import rlcompleter
    names = {f"name_{i}": i for i in range(count)}
    names.update({"print": print, "prin_x": 1, "private": 2})
    completer = rlcompleter.Completer(names)
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        state = 0
        while completer.complete("pri", state) is not None:
            state += 1
        times.append((time.perf_counter() - t) * 1e6)
    times.sort()
    return times[len(times) // 2], times[0]


with tempfile.TemporaryDirectory() as folder:
    for i in range(10000):
        open(os.path.join(folder, f"f-{i}"), "w").close()
    got = vyx_times(folder)
count = got["words"][0]
py = python_time(count)
print(f"global words with a value: {count}")
print(f"word completion     vyx {got['word'][0] / 1000:8.2f} ms (min {got['word'][1] / 1000:.2f})"
      f"   python3 rlcompleter {py[0] / 1000:.2f} ms (min {py[1] / 1000:.2f})   goal 10 ms")
print(f"file completion     vyx {got['file'][0] / 1000:8.2f} ms (min {got['file'][1] / 1000:.2f})   goal 50 ms")
print(f"help-string system  vyx {got['help-system'][0] / 1000:8.2f} ms (min {got['help-system'][1] / 1000:.2f})   goal 50 ms")
print(f"what                vyx {got['what'][0] / 1000:8.2f} ms (min {got['what'][1] / 1000:.2f})   goal 50 ms")
