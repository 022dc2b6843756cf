#!/usr/bin/env python3
"""to-json and load-json on generated values, against python3's json.

Random values (nested blocks and maps, word and string member names, 32-bit
integers, doubles of every scale, strings with escapes, control characters,
non-ASCII and characters above FFFF) are written as Vyx source. For each,
compact to-json must equal json.dumps(v, ensure_ascii=False,
separators=(',', ':')), /ascii json.dumps(v, ensure_ascii=True, ...) but for DEL, and
/pretty "  " json.dumps(v, indent=2, ensure_ascii=False), python's \\u hex
upper-cased and numbers compared by their value; and load-json of the compact
text must give back the value (compared through the canonical text of
json_suite.py).

usage: json_values.py VYX [COUNT]
"""
import json
import random
import re
import struct
import sys

from common import check, run_script
from json_suite import CANON, canon

TEXT_CHARS = ['a', 'b', 'Z', ' ', '"', '\\', '/', '^', '\n', '\r', '\t', '\b', '\f', '\x00', '\x01', '\x1f',
              '\x7f', '\xa0', 'é', '中', '\u2028', '\uffff', '\U0001d11e', '{', '}', '[', ',', ':']
NAME_CHARS = ['a', 'b', 'é', '中', '1', ' ', '-', '"']


def random_float(rng):
    while True:
        pick = rng.random()
        if pick < 0.4:
            d = struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0]
        elif pick < 0.8:
            d = rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30)
        else:
            d = round(rng.uniform(-1000, 1000), rng.randint(0, 3))
        if d == d and abs(d) != float("inf"):
            return d


def random_text(rng, chars, most):
    return "".join(rng.choice(chars) for _ in range(rng.randint(0, most)))


def random_value(rng, depth):
    pick = rng.random()
    if depth > 0 and pick < 0.3:
        return [random_value(rng, depth - 1) for _ in range(rng.randint(0, 4))]
    if depth > 0 and pick < 0.55:
        out = {}
        for _ in range(rng.randint(0, 4)):
            if rng.random() < 0.5:
                name = rng.choice("abcxyz") + random_text(rng, list("abc1-"), 5)
            else:
                name = random_text(rng, NAME_CHARS, 6)
                if re.fullmatch(r"[a-z][a-z1-]*", name):
                    name = " " + name
            out[name] = random_value(rng, depth - 1)
        return out
    return rng.choice([
        lambda: None, lambda: True, lambda: False,
        lambda: rng.randint(-2 ** 31, 2 ** 31 - 1), lambda: rng.randint(-100, 100),
        lambda: random_float(rng), lambda: random_text(rng, TEXT_CHARS, 8),
    ])()


def vyx_string(s):
    out = []
    for c in s:
        out.append(c if ' ' <= c <= '~' and c not in '"^' else "^(%X)" % ord(c))
    return '"' + "".join(out) + '"'


def vyx_source(v):
    """Vyx source that evaluates to v: member names that read as words become word keys."""
    if v is None:
        return "none"
    if v is True or v is False:
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        text = "%.17g" % v
        return text if "." in text or "e" in text else text + ".0"
    if isinstance(v, str):
        return vyx_string(v)
    if isinstance(v, list):
        return "reduce [" + " ".join(vyx_source(x) for x in v) + "]"
    members = []
    for k, x in v.items():
        key = "'" + k if re.fullmatch(r"[a-z][a-z1-]*", k) else vyx_string(k)
        members.append(key + " " + vyx_source(x))
    return "make map! reduce [" + " ".join(members) + "]"


def upper_hex(text):
    """python's \\u escapes with upper-case hex digits (an escaped backslash left alone)."""
    return re.sub(r"\\(u[0-9a-f]{4}|.)", lambda m: "\\" + (m.group(1)[0] + m.group(1)[1:].upper()
                                                           if m.group(1)[0] == "u" else m.group(1)), text)


TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|\s+|.', re.S)


def same_text(got, want):
    """Equal JSON texts, numbers compared by their value."""
    a, b = TOKEN.findall(got), TOKEN.findall(want)
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if x != y and not (x[:1] in "-0123456789" and y[:1] in "-0123456789" and float(x) == float(y)):
            return False
    return True


def main():
    vyx = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    rng = random.Random(65)
    values = [random_value(rng, rng.randint(0, 4)) for _ in range(count)]
    body = CANON + "foreach v reduce [\n"
    body += "".join("    " + vyx_source(v) + "\n" for v in values)
    body += """] [
    print to-json :v
    print to-json/ascii :v
    print replace/all to-json/pretty :v "  " "^/" "^(1E)"
    print canon load-json to-json :v
]
"""
    out = run_script(vyx, body)
    pairs = []
    for i, v in enumerate(values):
        lines = out[4 * i:4 * i + 4] + [""] * 4
        compact = upper_hex(json.dumps(v, ensure_ascii=False, separators=(",", ":")))
        # DEL is printable ASCII to /ascii; python escapes it.
        ascii_ = upper_hex(json.dumps(v, ensure_ascii=True, separators=(",", ":"))).replace("\\u007F", "\x7f")
        pretty = upper_hex(json.dumps(v, ensure_ascii=False, indent=2))
        pairs.append(("compact %d" % i, same_text(lines[0], compact) or lines[0], True))
        pairs.append(("ascii %d" % i, same_text(lines[1], ascii_) or lines[1], True))
        pairs.append(("pretty %d" % i, same_text(lines[2].replace("\x1e", "\n"), pretty) or lines[2], True))
        pairs.append(("round trip %d" % i, lines[3], canon(v)))
    return check(pairs)


if __name__ == "__main__":
    sys.exit(main())
