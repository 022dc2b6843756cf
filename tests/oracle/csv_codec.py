#!/usr/bin/env python3
"""The CSV codec against python3's csv module and the csv-spectrum files.

- each csv-spectrum file read with load-csv/header/as-records gives the
  records of its JSON twin (keys and values in order), LF and CR LF alike;
- generated aligned texts (quoted values holding delimiters, quotes, LF and
  CR; LF, CR LF and CR line ends, mixed in one text) read by load-csv give
  what csv.reader gives;
- to-csv of generated string records is the text expected, a value quoted
  exactly when it holds a blank, LF, CR, the quote character or a delimiter
  character, and csv.reader reads it back into the same records.

Values travel from vyx in base 64, so every byte is compared.

usage: csv_codec.py VYX   (VYX_ORACLE_ROUNDS sets the number of generated texts)
"""
import base64
import csv
import io
import json
import os
import random
import sys

from common import check, run_script

rounds = int(os.environ.get("VYX_ORACLE_ROUNDS", "300"))
rng = random.Random(66)
here = os.path.dirname(os.path.abspath(__file__))
spectrum = os.path.join(here, "..", "data", "csv-spectrum")

# Prints each record of a block of records (or of maps: key, value ...) as
# one line of base-64 values.
PRELUDE = """
b64: func [v] [enbase to binary! v]
show: func [records] [
    either error? records [print ["error" records/arg1]] [
        foreach r records [
            print either map? r [
                collect [foreach k keys-of r [keep b64 k keep b64 select r k]]
            ] [collect [foreach v r [keep b64 v]]]
        ]
    ]
    print "."
]
"""


def vyx_text(s):
    out = []
    for c in s:
        out.append({"^": "^^", '"': '^"', "\n": "^/", "\r": "^M", "\t": "^-"}.get(c, c))
    return '"' + "".join(out) + '"'


def decoded(line):
    return [base64.b64decode(w).decode("utf-8") for w in line.split(" ")]


def records_of(lines):
    """Splits the output at the "." lines into one list of records per script step."""
    groups, current = [], []
    for line in lines:
        if line == ".":
            groups.append(current)
            current = []
        elif line.startswith("error "):
            current = line
        else:
            current.append(decoded(line))
    return groups


def field(alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, n)))


def written(value, delimiter):
    """A value as a reader would have it written: quoted when needed or by chance."""
    if any(c in value for c in delimiter + '"\n\r') or (value and value[0] == " ") or rng.random() < 0.2:
        return '"' + value.replace('"', '""') + '"'
    return value


def generated_text():
    """Aligned records of two or more columns, so no line is blank."""
    columns = rng.randint(2, 5)
    records = [[field('ab ,"\r\né', 6) for _ in range(columns)] for _ in range(rng.randint(1, 6))]
    ends = rng.choice([["\n"], ["\r\n"], ["\r"], ["\n", "\r\n", "\r"]])
    text = ""
    for i, record in enumerate(records):
        if i:
            text += rng.choice(ends)
        # A plain value may hold a quote, but not at its start.
        text += ",".join(written(v, ",") for v in record)
    if rng.random() < 0.5:
        text += rng.choice(ends)
    return text


def expected_csv(records, delimiter):
    quotable = set(' \n\r"') | set(delimiter)
    out = ""
    for record in records:
        values = []
        for v in record:
            if any(c in quotable for c in v):
                v = '"' + v.replace('"', '""') + '"'
            values.append(v)
        out += delimiter.join(values) + "\n"
    return out


pairs, script = [], [PRELUDE]

names = sorted(n[:-4] for n in os.listdir(os.path.join(spectrum, "csvs")))
for name in names:
    path = os.path.join(spectrum, "csvs", name + ".csv")
    script.append("show load-csv/header/as-records to string! read/binary to file! %s" % vyx_text(path))

texts = [generated_text() for _ in range(rounds)]
for text in texts:
    script.append("show load-csv %s" % vyx_text(text))

writes = []
for _ in range(rounds):
    delimiter = rng.choice([",", ";", "\t", "::"])
    columns = rng.randint(2, 4)
    records = [[field('ab ,;:"\r\n\t\u00e9', 5) for _ in range(columns)] for _ in range(rng.randint(1, 4))]
    writes.append((records, delimiter))
    script.append("show reduce [reduce [to-csv/with [%s] %s]]" % (
        " ".join("[" + " ".join(vyx_text(v) for v in r) + "]" for r in records), vyx_text(delimiter)))

lines = run_script(sys.argv[1], "\n".join(script) + "\n")
groups = records_of(lines)

at = 0
for name in names:
    with open(os.path.join(spectrum, "json", name + ".json"), encoding="utf-8") as f:
        want = [[x for pair in r.items() for x in pair] for r in json.load(f)]
    pairs.append(("csv-spectrum " + name, groups[at], want))
    at += 1
for text in texts:
    want = list(csv.reader(io.StringIO(text, newline="")))
    pairs.append(("load-csv %r" % text, groups[at], want))
    at += 1

for records, delimiter in writes:
    got = groups[at][0][0]
    at += 1
    pairs.append(("to-csv/with %r %r" % (records, delimiter), got, expected_csv(records, delimiter)))
    if len(delimiter) == 1:
        back = list(csv.reader(io.StringIO(got, newline=""), delimiter=delimiter))
        pairs.append(("csv.reader of to-csv %r" % records, back, records))

sys.exit(check(pairs))
