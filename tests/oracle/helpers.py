#!/usr/bin/env python3
"""The library's text and arithmetic helpers against python3: `split` against
str.split on random texts with 1- and 2-character delimiters (and a
character and a character set); `mod` and `//` against python's % for random
integers with a positive divisor; `math` against python's own precedence on
random expressions over + - * / ** and parens; `replace/all` against
str.replace.

usage: helpers.py VYX   (VYX_ORACLE_ROUNDS sets the number of cases of each kind)
"""
import math
import os
import random
import sys

from common import check, run_script

rounds = int(os.environ.get("VYX_ORACLE_ROUNDS", "300"))
rng = random.Random(59)


def vyx_text(s):
    return '"' + s.replace("^", "^^").replace('"', '^"') + '"'


def random_text(alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, n)))


def expression(depth):
    """A random expression whose values stay far inside 32-bit integers."""
    if depth == 0 or rng.random() < 0.3:
        return str(rng.randint(1, 9))
    op = rng.choice(["+", "-", "*", "/", "**"])
    if op == "**":
        return "%s ** %d" % (expression(0), rng.randint(0, 3))
    left, right = expression(depth - 1), expression(depth - 1)
    if rng.random() < 0.4:
        left = "(" + left + ")"
    if rng.random() < 0.4:
        right = "(" + right + ")"
    return left + " " + op + " " + right


def python_value(text):
    try:
        return eval(text)
    except ZeroDivisionError:
        return None


cases, lines = [], []
# Letters of one case only: parse matches text without regard to case.
for _ in range(rounds):
    dlm = rng.choice([",", ";", "ab", "--", "a"])
    text = random_text("abc,;-", 30)
    cases.append(("split %r %r" % (text, dlm), "split", text.split(dlm)))
    lines.append("print mold split %s %s" % (vyx_text(text), vyx_text(dlm)))
for _ in range(rounds // 3):
    text = random_text("abc,;", 20)
    cases.append(("split %r #\",\"" % text, "split", text.split(",")))
    lines.append('print mold split %s #","' % vyx_text(text))
    parts, cur = [], ""
    for c in text:
        if c in ",;":
            parts.append(cur)
            cur = ""
        else:
            cur += c
    parts.append(cur)
    cases.append(("split %r charset \",;\"" % text, "split", parts))
    lines.append('print mold split %s charset ",;"' % vyx_text(text))
for _ in range(rounds):
    a, b = rng.randint(-10**6, 10**6), rng.randint(1, 1000)
    cases.append(("mod %d %d" % (a, b), "int", a % b))
    lines.append("print mod %d %d" % (a, b))
    cases.append(("%d // %d" % (a, b), "int", a % b))
    lines.append("print %d // %d" % (a, b))
for _ in range(rounds):
    text = expression(3)
    cases.append(("math [%s]" % text, "math", python_value(text)))
    lines.append("print mold math/safe [%s]" % text)
for _ in range(rounds):
    text = random_text("abcab", 30)
    old, new = rng.choice(["a", "ab", "ba", "b"]), rng.choice(["", "x", "xyz"])
    cases.append(("replace/all %r %r %r" % (text, old, new), "text", text.replace(old, new)))
    lines.append("print replace/all %s %s %s" % (vyx_text(text), vyx_text(old), vyx_text(new)))

out = run_script(sys.argv[1], "\n".join(lines) + "\n")
pairs = []
for (what, kind, want), got in zip(cases, out):
    if kind == "split":
        pairs.append((what, got, "[" + " ".join(vyx_text(p) for p in want) + "]"))
    elif kind == "int":
        pairs.append((what, got, str(want)))
    elif kind == "text":
        pairs.append((what, got, want))
    else:
        if want is None:
            pairs.append((what, got, "none"))
        else:
            try:
                ok = math.isclose(float(got), want, rel_tol=1e-9, abs_tol=1e-9)
            except ValueError:
                ok = False
            pairs.append((what, got if not ok else "close", "close" if ok else repr(want)))
if len(out) < len(cases):
    pairs.append(("output lines", len(out), len(cases)))
sys.exit(check(pairs))
