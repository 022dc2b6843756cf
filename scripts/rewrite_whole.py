#!/usr/bin/env python3
"""Writes a file again whole, in one write, under the same name (a new file
renamed over it, its mode kept): the page cache then holds it in large
folios, as it does a file copied or read in from the disk, and not in the
small ones left by a writer that wrote it in pieces.

usage: rewrite_whole.py FILE
"""
import os
import sys

path = sys.argv[1]
with open(path, "rb") as f:
    data = f.read()
mode = os.stat(path).st_mode & 0o7777
temporary = path + ".whole"
fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
try:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]
finally:
    os.close(fd)
os.chmod(temporary, mode)
os.replace(temporary, path)
