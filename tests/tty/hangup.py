#!/usr/bin/env python3
"""A terminal that goes away under the line editor (its reads fail and no
hang-up signal comes) ends the console as the end of piped input does: the
process ends at once with status 0 and does not spin.

usage: hangup.py VYX
"""
import os
import subprocess
import sys
import tempfile
import time

from session import report

vyx = os.path.abspath(sys.argv[1])
failures = []
home = tempfile.mkdtemp(prefix="vyx-home-")
master, slave = os.openpty()
# A session of its own without a controlling terminal: closing the master
# makes the reads fail, and no SIGHUP is sent.
p = subprocess.Popen([vyx], stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                     env=dict(os.environ, HOME=home, TERM="xterm"))
os.close(slave)
seen = b""
end = time.time() + 60
while b">> " not in seen and time.time() < end:
    try:
        seen += os.read(master, 4096)
    except OSError:
        break
os.write(master, b"1 + 2")
time.sleep(0.5)
os.close(master)
try:
    status = p.wait(timeout=30)
    if status != 0:
        failures.append(f"status {status}, expected 0")
except subprocess.TimeoutExpired:
    p.kill()
    failures.append("the console went on after its terminal was gone")
sys.exit(report(failures))
