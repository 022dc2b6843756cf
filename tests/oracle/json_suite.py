#!/usr/bin/env python3
"""load-json over the parsing corpus in tests/data/json-test-suite, against python3's json.

Every y_ file must decode to what json.loads gives, both written in one
canonical text (the `canon` function below and its python3 twin: numbers as
the bytes of their double, strings as code points, members in their order);
no n_ file may give a value (a returned error value, a raised error, or the
text conversion's error for bytes that are not UTF-8); every i_ file must end
in a value or an error, the process living on.

usage: json_suite.py VYX
"""
import json
import math
import os
import struct
import sys

from common import check, run_script

SUITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "json-test-suite", "test_parsing")

CANON = r"""
canon: func [v /local out] [
    switch/default type?/word :v [
        none! ["null"]
        logic! [either v ["true"] ["false"]]
        integer! float! [append copy "n" enbase/base to binary! to float! v 16]
        string! [out: copy "s" foreach c v [append append out to integer! c ","] out]
        word! [canon form v]
        block! [out: copy "[" foreach x v [append append out canon :x ";"] append out "]"]
        map! [
            out: copy "{"
            foreach k words-of v [append append append append out canon k "=" canon select/case v k ";"]
            append out "}"
        ]
    ] [append copy "?" mold type? :v]
]
"""


def canon(v):
    if v is None:
        return "null"
    if v is True or v is False:
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        try:
            d = float(v)
        except OverflowError:
            d = math.copysign(math.inf, v)
        return "n" + struct.pack(">d", d).hex().upper()
    if isinstance(v, str):
        return "s" + "".join("%d," % ord(c) for c in v)
    if isinstance(v, list):
        return "[" + "".join(canon(x) + ";" for x in v) + "]"
    return "{" + "".join(canon(k) + "=" + canon(x) + ";" for k, x in v.items()) + "}"


def refuse_constant(name):
    raise ValueError(name)


def main():
    vyx = sys.argv[1]
    names = sorted(n for n in os.listdir(SUITE) if n.endswith(".json"))
    body = CANON + "foreach [f y?] [\n"
    body += "".join("    %%%s %s\n" % (os.path.join(SUITE, n).replace(" ", "%20"), int(n[0] == "y"))
                    for n in names)
    body += """] [
    text: try [to string! read/binary f]
    v: either error? text [text] [try [load-json text]]
    print case [
        error? text ["text-error"]
        error? v [either v/type = 'user ["invalid"] [append copy "raised " v/id]]
        y? = 1 [append copy "value " canon v]
        true ["value"]
    ]
]
"""
    out = run_script(vyx, body)
    pairs = []
    for n, line in zip(names, out):
        kind = n[0]
        if kind == "y":
            with open(os.path.join(SUITE, n), encoding="utf-8") as f:
                want = "value " + canon(json.loads(f.read(), parse_constant=refuse_constant))
            pairs.append((n, line, want))
        elif kind == "n":
            pairs.append((n, line.startswith("value"), False))
        else:
            pairs.append((n, line.split(" ")[0] in ("value", "invalid", "raised", "text-error"), True))
    if len(out) < len(names):
        pairs.append(("lines printed", len(out), len(names)))
    return check(pairs)


if __name__ == "__main__":
    sys.exit(main())
