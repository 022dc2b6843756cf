#!/usr/bin/env python3
"""decode-url against python's urllib.parse: random valid URLs (a scheme of
letters, digits and "+-."; optional user info, host and port of 1-5 digits;
path segments, query and fragment from the grammar's character sets, with
percent escapes of ASCII bytes and of whole UTF-8 characters). The scheme
equals urlsplit's (case aside; a scheme that reads as a hexadecimal
number, "FFh", makes no word and the URL none); user info, host and port equal the parts of
its netloc; the path and target joined equal the unquoted path; query and
fragment equal the unquoted ones. Then each URL with characters outside the
grammar inserted: decode-url gives none or an object, never an error.

usage: urls.py VYX [CASES]   (CASES defaults to 10000)
"""
import os
import random
import re
import sys
import tempfile
from urllib.parse import unquote, urlsplit

from common import check, run_script

ALPHA = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGIT = "0123456789"
UNRESERVED = ALPHA + DIGIT + "-._~"
SUB_DELIMS = "!$&'()*+,;="
PCHAR = UNRESERVED + SUB_DELIMS + ":@"
WIDE = "éß€中😀"
OUTSIDE = ' "<>\\^`{|}%[]é#?@/'


def escape(rng):
    if rng.random() < 0.7:
        text = "%%%02x" % rng.randrange(128)
    else:
        text = "".join("%%%02X" % b for b in rng.choice(WIDE).encode("utf-8"))
    return text.upper() if rng.random() < 0.5 else text


def chars(rng, alphabet, low, high):
    out = []
    for _ in range(rng.randint(low, high)):
        out.append(escape(rng) if rng.random() < 0.15 else rng.choice(alphabet))
    return "".join(out)


def url(rng):
    scheme = rng.choice(ALPHA) + "".join(rng.choice(ALPHA + DIGIT + "+-.") for _ in range(rng.randint(0, 5)))
    text = scheme + ":"
    if rng.random() < 0.7:
        text += "//"
        if rng.random() < 0.3:
            text += chars(rng, UNRESERVED + SUB_DELIMS + ":", 0, 8) + "@"
        if rng.random() < 0.1:
            text += rng.choice(["[::1]", "[2001:db8::7]", "[fe80::1:2]"])
        else:
            text += chars(rng, UNRESERVED + SUB_DELIMS, 0, 10)
        if rng.random() < 0.4:
            text += ":" + "".join(rng.choice(DIGIT) for _ in range(rng.randint(1, 5)))
        text += "".join("/" + chars(rng, PCHAR, 0, 6) for _ in range(rng.choice([0, 0, 1, 2, 3])))
    else:
        # An absolute path (a lone "/", or a first segment that is not
        # empty), a rootless one, or none.
        k = rng.randrange(4)
        if k == 0:
            text += "/"
        elif k < 3:
            text += ("/" if k == 1 else "") + chars(rng, PCHAR, 1, 6)
            text += "".join("/" + chars(rng, PCHAR, 0, 6) for _ in range(rng.choice([0, 1, 2])))
    if rng.random() < 0.4:
        text += "?" + chars(rng, PCHAR + "/?", 0, 12)
    if rng.random() < 0.3:
        text += "#" + chars(rng, PCHAR + "/?", 0, 12)
    return text


def dots_path(text):
    # A last segment "." or ".." comes back from the split with a "/" added,
    # and a leading "./" is the directory the oracle reads as no directory.
    path = unquote(urlsplit(text).path)
    return path.rsplit("/", 1)[-1] in (".", "..") or path.startswith("./")


def expected(text):
    parts = urlsplit(text)
    if re.fullmatch("[0-9A-F]+h", text[:text.index(":")]):
        return None  # the scheme reads as a hexadecimal number, no word
    user, host, port = None, None, None
    if text[len(parts.scheme) + 1:].startswith("//"):
        netloc = parts.netloc
        if "@" in netloc:
            user, netloc = netloc.split("@", 1)
            user = unquote(user)
        colon = netloc.rfind(":")
        if colon > netloc.rfind("]"):
            netloc, port = netloc[:colon], netloc[colon + 1:]
            port = str(int(port))
        host = unquote(netloc)
    path = unquote(parts.path) if parts.path else None
    return [parts.scheme.lower(), user, host, port, path, unquote(parts.query), unquote(parts.fragment)]


def field(text):
    return "-" if text is None else text


def main():
    vyx = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(64)
    urls = []
    while len(urls) < cases:
        text = url(rng)
        if not dots_path(text):
            urls.append(text)
    mutants = []
    for text in urls:
        for _ in range(rng.randint(1, 2)):
            at = rng.randrange(len(text) + 1)
            text = text[:at] + rng.choice(OUTSIDE) + text[at:]
        mutants.append(text)
    with tempfile.TemporaryDirectory() as folder:
        valid = os.path.join(folder, "valid.txt")
        mutated = os.path.join(folder, "mutated.txt")
        with open(valid, "w", encoding="utf-8") as f:
            f.write("\n".join(urls) + "\n")
        with open(mutated, "w", encoding="utf-8") as f:
            f.write("\n".join(mutants) + "\n")
        out = run_script(vyx, """
part: func [value] [either value [enhex form value] ["#"]]
foreach text read/lines %%%s [
    either u: decode-url text [
        print [
            "ok" lowercase form u/scheme part u/user-info part u/host part u/port
            part either all [u/path u/path <> %%./] [rejoin [u/path any [u/target ""]]] [u/target]
            part any [u/query ""] part any [u/fragment ""]
        ]
    ] [print "none"]
]
objects: 0
foreach text read/lines %%%s [
    either error? r: try [decode-url text] [print ["error" enhex text]] [if r [objects: objects + 1]]
]
print ["objects" objects]
""" % (valid, mutated))
    pairs = []
    for text, line in zip(urls, out):
        got = line.split(" ")
        got = [got[0], got[1]] + [None if g == "#" else unquote(g) for g in got[2:]] if got[0] == "ok" else got
        want = expected(text)
        pairs.append((text, got, ["none"] if want is None else ["ok"] + want))
    errors = [line for line in out if line.startswith("error")]
    pairs.append(("mutated URLs that raise", errors, []))
    objects = [line for line in out if line.startswith("objects")]
    pairs.append(("mutated URLs counted", len(objects), 1))
    return check(pairs)


if __name__ == "__main__":
    sys.exit(main())
