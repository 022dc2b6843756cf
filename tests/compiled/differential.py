#!/usr/bin/env python3
"""The library functions that carry compiled bodies, run on the same generated
inputs with their compiled bodies (the default) and with their Vyx bodies
(VYX_COMPILED=0): both runs must print the same lines, byte for byte.

Each case prints what its call answered (the value molded, or the error's
id, arguments, where and near) and then what the call left in the series it
was given (side effects). The inputs come from a fixed seed: texts of every
character width, binaries, patterns and values of many types (the ones
compiled bodies leave to the Vyx body too, so that the hand-over is
checked), numbers near the integer limits, blocks at their index or tail,
records for to-csv with values to quote and every refinement (the line
buffer of the CSV context is shown after each), errors raised inside the
calls, and exits leaving `attempt` and `rejoin`.

usage: differential.py VYX [SEED] [COUNT] [LONG]
(LONG: the items of the long inputs, 70000 by default: past the 65536
between two polls of sum's loop)
"""
import os
import random
import subprocess
import sys
import tempfile

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
JSON_SUITE = os.path.join(DATA, "json-test-suite", "test_parsing")
CSV_SUITE = os.path.join(DATA, "csv-spectrum", "csvs")

# The refinements every CSV file is read with.
CSV_LOADS = [("", ""), ("/header", ""), ("/flat", ""), ("/as-records", ""), ("/as-columns", ""), ("/trim", ""),
             ("/with", '#";"'), ("/quote", "#\"'\""), ("/header/as-records/trim", "")]

# Prints the outcome of a block: "V" and its value, or "E" and the error's
# fields that a program can read.
PRELUDE = r"""Vyx []
t: func [code [block!] /local r] [
    either error? set/any 'r try code [
        print ["E" r/id mold/all r/arg1 mold/all r/arg2 mold/all r/arg3
            mold r/where mold/flat r/near]
    ] [print ["V" mold/all :r]]
]
w: 'word
f: func [x] [x]
real-platform: system/view/platform
lbl: "word text"
sz: 7x1
red: 255.0.0
my-text: 1
b1: [x]
dump-tree: func [tree /local out] [
    out: copy []
    foreach-face/with either object? tree [tree] [make face! [type: 'panel pane: tree]] [
        append/only out reduce [face/type face/offset face/size face/text face/color face/data face/options
            face/flags face/font face/para face/visible? face/enabled? face/extra
            all [series? face/text  same? face reflect face/text 'owned]]
    ] [true]
    print mold/all/flat out
    print mold/all/flat reduce [n1/type n1/size n2/text]
    length? out
]
n1: n2: make face! [type: 'none]
"""

TEXT_CHARS = "abcAB, .xyz" + "\u00e9\u00c9\u00df" + "\u4e2d\u6587" + "\U0001f600"
VALUES = ['"x"', '""', '"\u00e9\u00e9"', '"\u4e2d"', '"\U0001f600!"', "#\"Z\"", "7", "-1", "none", "[1 2]", "<b>",
          "#{41}", "'w", "1.5", "#\"\u00e9\"", "true", ":f", "does [1]", "[]", "%f.txt"]


def text(rng, n=None):
    n = rng.randint(0, 12) if n is None else n
    return "".join(rng.choice(TEXT_CHARS) for _ in range(n))


def vstr(s):
    return '"' + s.replace("^", "^^").replace('"', '^"') + '"'


def vbin(rng):
    bytes_ = [rng.choice([0, 1, 2, 0x41, 0x61, 0xC3, 0xA9, 0xFF]) for _ in range(rng.randint(0, 8))]
    return "#{" + "".join("%02X" % b for b in bytes_) + "}"


def text_pattern(rng, s):
    kind = rng.randrange(10)
    if kind < 4 and s:
        i = rng.randrange(len(s))
        piece = s[i:i + rng.randint(1, 3)]
        return vstr(piece.swapcase() if rng.random() < 0.3 else piece)
    if kind == 4:
        return '#"' + rng.choice("abA,\u00e9\u00c9") + '"'
    if kind == 5:
        return rng.choice(["<b>", "1", "none", "'a", "1.5", "a@b", "%a"])
    if kind == 6:
        return rng.choice(['""', "[]", '["a"]', "[skip]", 'charset "ab"', "#{61}", ":f"])
    return vstr(text(rng, rng.randint(1, 2)))


def binary_pattern(rng):
    return rng.choice(["#{41}", "#{0102}", "#{}", "65", "0", "#\"a\"", '"a"', '"\u00e9"', "#{C3A9}", "[#{41}]",
                       "charset [#{41}]", "256"])


def replace_case(rng):
    refs = rng.choice(["", "/all", "/case", "/all/case", "/deep"])
    value = rng.choice(VALUES)
    if rng.random() < 0.75:
        # Long texts too: many matches, written in place or into a grown buffer.
        s = text(rng, rng.randint(20, 70) if rng.random() < 0.2 else None)
        series = vstr(s)
        if rng.random() < 0.1:
            series = rng.choice(["to file! ", "to tag! ", "to url! "]) + series
        pattern = "s" if rng.random() < 0.03 else text_pattern(rng, s)
    else:
        series, pattern = vbin(rng), binary_pattern(rng)
    at = rng.choice(["s", "s", "s", "next s", "tail s", "skip s 3"])
    if rng.random() < 0.1:
        # A series an object watches: its owner is told of the change.
        return ("o: make object! [s: copy %s on-deep-change*: func [o w t a n i p] [print [w a mold t i p]]] s: o/s "
                "t [replace%s %s %s %s] print mold/all s" % (series, refs, at, pattern, value))
    return "s: copy %s t [replace%s %s %s %s] print mold/all s" % (series, refs, at, pattern, value)


def split_case(rng):
    s = text(rng, rng.randint(0, 20))
    dlm = rng.choice([vstr(rng.choice([",", " ", "ab", "\u00e9", "AB", ""])), '#","', '#"\u00e9"', 'charset ", "',
                      "#\"a\""])
    at = rng.choice(["s", "s", "next s", "tail s"])
    # A value written on a line of its own carries mold's new-line mark.
    holder = rng.choice(["copy %s", "copy %s", "first [\n%s]"]) % vstr(s)
    return "s: %s t [split %s %s] print mold/all s" % (holder, at, dlm)


# What sum and average leave to their Vyx bodies.
NON_NUMBERS = ['"a"', "none", "10%", "#\"a\"", "$1", "1x2", "[1]", "(1 + 1)"]


def number(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return str(rng.choice([2147483647, -2147483648, 2147483000, -2147483000]))
    if kind == 1:
        return repr(rng.choice([0.1, -2.5, 1e300, 1.5e308, 3.0, -0.0]))
    if kind == 2:
        return rng.choice(NON_NUMBERS)
    return str(rng.randint(-1000, 1000))


def sum_case(rng):
    items = [number(rng) for _ in range(rng.randint(0, 8))]
    if rng.random() < 0.6:
        items = [i for i in items if i not in NON_NUMBERS] or items
    holder = rng.choice(["[%s]", "[%s]", "[%s]", "make hash! [%s]", "to paren! [%s]", "make vector! [%s]"])
    if holder.startswith("make vector!"):
        items = [str(rng.randint(-1000, 1000)) for _ in items]
    at = rng.choice(["b", "b", "next b", "tail b"])
    fn = rng.choice(["sum", "average"])
    return "b: %s t [%s %s] print mold/all b" % (holder % " ".join(items), fn, at)


REJOIN_ITEMS = ['"a"', '"\u00e9"', '"\u20ac"', '""', "1", "1.5", "none", "#\"c\"", "<tag>", "#{41}", "[x y]", "[]",
                "'w", "w", "1 + 2", "1 / 0", "%file", "http://h", "f 3", "(1 2)", "a@b", "true", "x: 5", "first []",
                "x", "s", "next s"]


def rejoin_case(rng):
    form = rng.randrange(8)
    if form == 0:
        return 'g: func [] [rejoin ["a" return 1 "b"] 2] t [g]'
    if form == 1:
        return 't [loop 2 [rejoin ["a" break/return 9] 3]]'
    if form == 2:
        return 't [catch [rejoin ["a" throw 4]]]'
    items = " ".join(rng.choice(REJOIN_ITEMS) for _ in range(rng.randint(0, 5)))
    return 'x: 0 s: "s\u00fc" b: [%s] t [rejoin b] print [mold/all b x]' % items


ATTEMPT_CODE = ["1 / 0", "5", "", "x: 1 + 1", "make error! \"m\"", "cause-error 'script 'invalid-arg [1]",
                "do make error! \"n\"", "first []", "[1 2]", "()", "unset 'nothing",
                # one call that raises, the same error round after round
                "pick none 1", "x // 0", "-2147483648 / -1",
                # one value, which evaluating may run nothing for
                "x", "w", "f", "'w", "#\"a\"", "none", "nothing-here", ":f", "e"]


def attempt_case(rng):
    refs = rng.choice(["", "/safer"])
    code = rng.choice(ATTEMPT_CODE)
    form = rng.randrange(6)
    if form == 5:
        # run again and again: the block decoded, its call too
        return "x: 0 t [r: copy [] loop 3 [append/only r attempt%s [%s]] r] print x" % (refs, code)
    if form == 0:
        return "t [loop 2 [attempt%s [break/return 7] 8]]" % refs
    if form == 1:
        return "t [catch [attempt%s [throw 9] 10]]" % refs
    if form == 2:
        return "g: func [] [attempt%s [return 3] 4] t [g]" % refs
    if form == 3:
        return "x: 0 t [attempt%s next [1 %s]] print x" % (refs, code)
    return "x: 0 e: try [1 / 0] t [attempt%s [%s]] print x" % (refs, code)


# cause-error: entries the catalog has and lacks, arguments that reducing
# runs nothing for (values, words holding values) and code, functions and
# unset words among them, more than three; called directly and from a
# function (where and near), round after round, and through try/keep (with
# the natives in the call trace too); every field of the error, and its report.
CAUSE_IDS = ["'user 'message", "'script 'invalid-arg", "'math 'zero-divide", "'script 'expect-arg",
             "'nosuch 'message", "'user 'nosuch", "'throw 'break"]
CAUSE_ITEMS = ["1", "x", "w", "\"s\"", "[a b]", "#\"c\"", "none", "f 2", "1 + 2", ":f", "nothing-here", "(3)",
               "'w", "e"]


def cause_error_case(rng):
    ids = rng.choice(CAUSE_IDS)
    if rng.random() < 0.2:
        args = vyx_text(rng.choice(["boom", "", "caf\u00e9"]))
    else:
        args = "[%s]" % " ".join(rng.choice(CAUSE_ITEMS) for _ in range(rng.randint(0, 5)))
    call = "cause-error %s %s" % (ids, args)
    form = rng.randrange(6)
    if form == 4:
        return ("x: 0 e: try [1 / 0] g: func [] [%s] system/state/stack-trace: 2 "
                "r: try/keep [loop 2 [attempt [g]] g] print form r system/state/stack-trace: 0" % call)
    if form == 5:
        return "x: 0 e: try [1 / 0] g: func [] [%s] print mold/all/flat try [g] print mold/all/flat try [%s]" % (
            call, call)
    if form == 0:
        return "x: 0 e: try [1 / 0] t [%s]" % call
    if form == 1:
        return "x: 0 e: try [1 / 0] g: func [] [%s] t [g]" % call
    if form == 2:
        return "x: 0 e: try [1 / 0] g: func [] [%s] t [loop 3 [attempt [g]] g]" % call
    return "x: 0 e: try [1 / 0] g: func [] [%s] r: try/keep [g] print mold r/stack" % call


# Reactions: chains of linked reactors, relate, reactions that fail, throw or
# break, cycles, no-react, relations made and removed while reacting, a
# deep reactor's series, eval-reaction redefined; what every reactor holds
# is printed after each change, the reactions' error reports in between.
REACTION_STEPS = ["1 / 0", "throw 1", "break", "return 2", "none + 1", "qq", "s/x * 2", "s/x + 1", "s/x"]


def reaction_case(rng):
    n = rng.randint(2, 6)
    lines = ["clear-reactions rs: collect [loop %d [keep reactor [x: 0 y: none]]]" % n,
             "show: does [print mold/flat collect [foreach r rs [keep r/x keep r/y]]]"]
    step = rng.choice(REACTION_STEPS)
    for i in range(1, n):
        kind = rng.randrange(6)
        if kind == 0:
            lines.append("f%d: func [s t] [t/x: %s] react/link/later :f%d [rs/%d rs/%d]" % (i, step, i, i, i + 1))
        elif kind == 1:
            lines.append("react/later [rs/%d/x: rs/%d/x + %d]" % (i + 1, i, rng.randint(0, 3)))
        elif kind == 2:
            lines.append("s: rs/%d react/later [if s/x > %d [rs/%d/x: %s]]" % (i, rng.randint(0, 3), i + 1, step))
        elif kind == 3:
            lines.append("r: rs/%d do bind [relate y: [x * %d]] r" % (i, rng.randint(1, 3)))
        elif kind == 4:
            lines.append("react/later [rs/1/x: rs/%d/x]" % (i + 1))  # a cycle back to the head
        else:
            lines.append("react/later [rs/%d/x: rs/%d/x react/later [rs/%d/y: rs/%d/x]]" % (i + 1, i, i, i))
    if rng.random() < 0.2:
        lines.append("old: :system/reactivity/eval-reaction system/reactivity/eval-reaction: func "
                     "[r re t /mark] [prin \"<\" either mark [old/mark r :re :t] [old r :re :t]]")
    for k in range(rng.randint(1, 4)):
        what = rng.randrange(5)
        value = rng.randint(-1, 5)
        if what == 0:
            lines.append("no-react [rs/1/x: %d]" % value)
        elif what == 1:
            lines.append("react/unlink :f1 'all" if "f1:" in " ".join(lines) else "rs/2/x: %d" % value)
        else:
            lines.append("rs/%d/x: %d" % (rng.randint(1, n), value))
        lines.append("show print empty? system/reactivity/queue")
    lines.append("if value? 'old [system/reactivity/eval-reaction: :old unset 'old] clear-reactions")
    return " ".join(lines)


# A face's text set: shown or not, text, field or other faces, with options,
# a sync option, a pre-load hook, debug on, auto-sync pushing through a
# platform that prints, relations on the face, texts that load to scalars,
# words, several values or nothing, and values that are no text; colours,
# offsets and sizes (equal ones, points, none, values of other types); the
# facet, the face's text, data, state bits and the text's owner are printed
# after each.
FACE_TEXTS = ['"42"', '"hello"', '"3.5"', '"x y"', '"1 2"', '""', '" 7 "', '"[1"', '"#{zz"', 'none', "'w", "12",
              '"1.2.3"', '"$3"', '"10:20"', '"é"', '"%f a"', '"a@b"']


FACE_SIZES = ["1x1", "1x1", "2x3", "(1, 1)", "(2.5, 3)", "none", "1.2.3", "7", "[1 2]", '"s"', "0x0", "true"]


def face_case(rng):
    lines = ["system/view/platform: make object! [update-view: func [f] [print [\"update\" f/text f/color f/size]]]",
             "system/view/auto-sync?: %s" % rng.choice(["true", "false"]),
             "fc: make face! [type: '%s]" % rng.choice(["text", "text", "field", "base", "area"])]
    if rng.random() < 0.8:
        lines.append("fc/state: reduce [%s 0 %s false]" % (rng.choice(["none", "1"]), rng.choice(["none", "none", "[]"])))
    if rng.random() < 0.2:
        lines.append("fc/options: [%s]" % rng.choice(["default: 5", "sync: %s" % rng.choice(["integer!", "false"])]))
    if rng.random() < 0.1:
        lines.append("system/view/debug?: true")
    if rng.random() < 0.1:
        lines.append("system/lexer/pre-load: func [src part] [print \"pre\"]")
    if rng.random() < 0.15:
        lines.append("clear-reactions w: reactor [t: none] react [w/t: fc/text]")
    for _ in range(rng.randint(1, 3)):
        facet = rng.choice(["text", "text", "color", "offset", "size"])
        value = rng.choice(FACE_TEXTS if facet == "text" else FACE_SIZES)
        lines.append("t [fc/%s: %s] print mold/all reduce [fc/%s fc/text fc/data all [block? fc/state fc/state/2] "
                     "all [series? fc/text same? fc reflect fc/text 'owned]]" % (facet, value, facet))
    if rng.random() < 0.3:
        # A face appended to the face's pane (a deep change: shown, debugged or neither).
        lines.append("t [fc/pane: make block! 2 append fc/pane make face! [type: 'base] "
                     "print [length? fc/pane all [block? fc/state fc/state/2]]]")
    lines.append("system/view/debug?: false system/lexer/pre-load: none clear-reactions")
    return " ".join(lines)


# A layout block: styles with texts, sizes, widths, colours, words standing
# for values, option words, actors, nested panels, styles defined in the
# block, across/below/return/pad/at/space/origin, a `do` with a side effect,
# reactions, and blocks that raise the dialect's errors; the tree's faces
# (type, offset, size, text, colour, data, options, flags, font and para) and
# the texts' owners are printed after each, or the error.
LAYOUT_STYLES = ["text", "text", "text", "button", "button", "button", "field", "check", "radio", "h1", "base", "box",
                 "area", "progress", "slider", "text-list", "drop-list"]
LAYOUT_OPTIONS = ['"Save"', '"A label"', '"two^/lines"', '""', "5x2", "12", "3", "1.2.3", "red", "lbl", "sz",
                  "bold", "italic", "left", "center", "font-size 9", "font-color 4.5.6", "hidden", "disabled",
                  "[print \"act\"]", "on-click [1]", "data [1 2]", "extra 7", "para [wrap?: true]", "wrap",
                  "options [k: 1]", "#F0F", "0.5.0 6.7.8", "(1, 2)", "50%", "true", "font [size: 3]",
                  "rate 3", "focus", "loose", "hint \"h\"", "default 4", "tight", "with [extra: 9]", '"Cancel"',
                  '"delete"', "none"]
LAYOUT_KEYWORDS = ["return", "across", "below", "pad 1x1", "at 4x4", "space 2x1", "origin 2x2", "do [print \"do\"]",
                   "react [print \"re\"]", "below center", "across bottom"]
LAYOUT_ERRORS = ['"x" "y"', "nosuch", "font-size \"x\"", "text \"a\" \"b\"", "style 5", "window", "at",
                 "origin \"x\"", "button 1x1 2x2 3x3", "my-text", "b1", "text 1.2.3 4.5.6 7.8.9"]


def layout_item(rng, depth, styled):
    kind = rng.random()
    if kind < 0.12:
        return rng.choice(LAYOUT_KEYWORDS)
    if kind < 0.16 and depth < 2:
        return "panel [%s]" % " ".join(layout_item(rng, depth + 1, styled) for _ in range(rng.randint(0, 4)))
    if kind < 0.19:
        styled.append("s%d" % rng.randrange(2))
        return "style %s: %s %s" % (styled[-1], rng.choice(LAYOUT_STYLES[:10]),
                                    " ".join(rng.choice(LAYOUT_OPTIONS) for _ in range(rng.randint(0, 2))))
    if kind < 0.2:
        return rng.choice(LAYOUT_ERRORS)
    if kind < 0.21 and depth < 2:
        return 'tab-panel ["A" [%s] "B" [text "b"]]' % layout_item(rng, depth + 1, styled)
    head = "%s: " % rng.choice(["n1", "n2"]) if rng.random() < 0.15 else ""
    style = rng.choice(LAYOUT_STYLES + styled)
    # Mostly the options layouts have most: texts, sizes, widths, colours.
    common = LAYOUT_OPTIONS[:8]
    opts = [rng.choice(common if rng.random() < 0.6 else LAYOUT_OPTIONS)
            for _ in range(rng.choices([0, 1, 2, 3], [2, 5, 3, 1])[0])]
    return " ".join([head + style] + opts)


def layout_case(rng):
    styled = []
    items = " ".join(layout_item(rng, 0, styled) for _ in range(rng.randint(1, 8)))
    if rng.random() < 0.3:
        items = "backdrop %s %s" % (rng.choice(["9.9.9", "none", "#0F0"]), items)
    lines = ["system/view/platform: real-platform clear-reactions"]
    if rng.random() < 0.1:
        lines.append("clear-reactions w: reactor [t: none] react [w/t: 1]")
    if rng.random() < 0.05:
        lines.append("system/view/debug?: true")
    if rng.random() < 0.1:
        lines.append("old-size-text: :size-text size-text: func [face /with text] [print \"measured\" 3x2]")
    refs = rng.choice(["", "", "", "/tight", "/only"])
    lines.append("t [dump-tree layout%s [%s]]" % (refs, items))
    lines.append("system/view/debug?: false clear-reactions")
    lines.append("if value? 'old-size-text [size-text: :old-size-text unset 'old-size-text]")
    return " ".join(lines)


CSV_VALUES = ['"a"', '""', '"a,b"', '"say ^"hi^""', '"two^/lines"', '" lead"', '"\u00e9\u4e2d"', '"x;y"', '"q\'q"',
              "12", "-3.5", "none", "#\"c\"", "[1 2]", "'w", "%f", "<t>", "1-Jan-2026", "true", '"\U0001f600,"']


def csv_case(rng):
    width = rng.randint(1, 4)
    record = lambda: "[%s]" % " ".join(rng.choice(CSV_VALUES) for _ in range(width))  # noqa: E731
    # Refinements and their arguments, which follow the data.
    refs, args = rng.choice([("", ""), ("", ""), ("/with", '#";"'), ("/with", '"::"'), ("/with", '""'),
                             ("/quote", "#\"'\""), ("/with/quote", "#\"\u00e9\" #\"'\"")])
    form = rng.randrange(6)
    if form == 0:
        data = "[%s]" % " ".join(rng.choice(CSV_VALUES) for _ in range(width * 3))
        call = "to-csv/skip%s %s %d %s" % (refs, data, width, args)
    elif form == 1:
        call = "to-csv%s make map! [a %s b %s] %s" % (refs, record(), record(), args)
    elif form == 2:
        call = "to-csv%s reduce [make map! [a %s b %s]] %s" % (refs, rng.choice(CSV_VALUES), rng.choice(CSV_VALUES),
                                                              args)
    else:
        records = [record() for _ in range(rng.randint(0, 4))]
        if rng.random() < 0.1 and records:
            records.append("[%s]" % rng.choice(CSV_VALUES))  # misaligned
        call = "to-csv%s %s[%s] %s" % (refs, rng.choice(["", "", "next "]), " ".join(records), args)
    return "t [%s] print mold csv-ctx/line-buffer" % call


# Member names: ones that read as one word, and ones that stay strings (a
# delimiter, a digit first, a second value, no value at all).
JSON_NAMES = ["a", "first-name", "x1", "a.b", "+", "-", "-1", "1a", "a b", "", "a'b", "'a", "true", "none", "a=b",
              "a|b", "a~b", "#a", "\u00e9t\u00e9", "\u4e2d", "a\u3000b", "a:", "a\/b", "\ud83d\ude00", "a%b", "1.5",
              "a@b", "http", "<a>", "a;b", "_", "a\tb"]
JSON_NUMBERS = ["0", "-0", "12", "-7", "2147483647", "2147483648", "-2147483648", "-2147483649", "12345678901",
                "1.5", "-0.0", "1E5", "1e-7", "2.5E+3", "1e400", "-1e400", "1e-400", "0.1", "123456789012345678901234",
                "1" * 299, "1" * 300, "0." + "0" * 310 + "1", "01", "1.", ".5", "+1", "-", "1e", "1.5e+", "0x1"]
JSON_STRINGS = ['""', '"plain"', '"tab\\there"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u00e9\\u4E2D"',
                '"\\ud83d\\ude00"', '"\\udc00 low"', '"\\ud83d broken"', '"\\ud83d\\u0041"', '"\\ud83d\\"',
                '"\u00e9\u4e2d\U0001f600"', '"\\x"', '"\\u12"', '"raw\ttab"', '"\x7f\x80"']


def json_text(rng, depth=0):
    kind = rng.randrange(10 if depth < 4 else 6)
    if kind == 0:
        return rng.choice(JSON_NUMBERS[:20])
    if kind == 1:
        return rng.choice(JSON_STRINGS[:10])
    if kind == 2:
        return rng.choice(["true", "false", "null"])
    if kind in (3, 4, 5):
        return str(rng.randint(-1000, 1000))
    blank = lambda: rng.choice(["", "", " ", "\n", "\r\n", "\t "])  # noqa: E731
    items = [json_text(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    if kind < 8:
        return "[" + blank() + ("," + blank()).join(items) + blank() + "]"
    members = ['"%s"%s:%s%s' % (rng.choice(JSON_NAMES), blank(), blank(), v) for v in items]
    return "{" + blank() + ("," + blank()).join(members) + blank() + "}"


def json_breaks(rng, text):
    """The text, or once in a while a text near it that is no JSON."""
    kind = rng.randrange(12)
    if kind == 0 and text:
        i = rng.randrange(len(text))
        return text[:i] + text[i + 1:]
    if kind == 1:
        i = rng.randrange(len(text) + 1)
        return text[:i] + rng.choice([",", "]", "}", "x", "\n", "\"", ":", "TRUE", "\u00a0"]) + text[i:]
    if kind == 2:
        return rng.choice(JSON_NUMBERS + JSON_STRINGS + ["", "   ", "\n\n", "[1,]", '{"a":1,}', "[1 2]", "nul"])
    return text


def vyx_text(s):
    """A string literal of any text, every character outside printable
    ASCII written as its escape."""
    out = []
    for c in s:
        if c in '"^':
            out.append("^" + c)
        elif 32 <= ord(c) < 127:
            out.append(c)
        else:
            out.append("^(%X)" % ord(c))
    return '"' + "".join(out) + '"'


def load_json_case(rng):
    if rng.random() < 0.03:
        # Nesting at the decoder's limit and past it (a result too deep to mold).
        deep = rng.choice([999, 1000, 1001])
        return 's: %s t [r: load-json s either block? r [length? r] [r]]' % vyx_text("[" * deep + "]" * deep)
    text = json_breaks(rng, json_text(rng))
    at = rng.choice(["s", "s", "s", "next s"])
    return "s: %s t [load-json %s]" % (vyx_text(text), at)


JSON_VALUES = ['"x"', '"\u00e9^/^-^(01)^(7F)"', '"\U0001f600^"\\/"', "12", "-1.5", "1e300", "50%", "none", "true",
               "'w", "w", "%f.txt", "<b>", "http://h/x", "a@b", "#\"c\"", "1x2", "1.2.3", "$1.50", "1-Jan-2026",
               "#{41}", "[]", "#[]", "make map! [a 1 b [2]]", "make map! [1 x \"k\" y #\"c\" z]",
               "object [a: 1 b: \"s\"]", "object []", "to paren! [1]", "1.#NaN", "1.#INF", "next [1 2]",
               "make hash! [1]", "quote (1 2)", "func [x] [x]"]


def json_value(rng, depth=0):
    if depth > 2 or rng.random() < 0.5:
        return rng.choice(JSON_VALUES)
    items = " ".join(json_value(rng, depth + 1) for _ in range(rng.randint(0, 4)))
    return rng.choice(["[%s]", "reduce [%s]", "reduce [%s]"]) % items


def to_json_case(rng):
    refs, args = rng.choice([("", ""), ("", ""), ("/pretty", '"  "'), ("/pretty", '"^-"'), ("/pretty", '""'),
                             ("/pretty", '"\u4e2d"'), ("/ascii", ""), ("/pretty/ascii", '" "')])
    form = rng.randrange(6)
    if form == 0:
        # Data that holds itself, and the same block twice side by side.
        return "b: copy [1] append/only b %s t [to-json%s b %s]" % (rng.choice(["b", "[]", "next b"]), refs, args)
    if form == 1:
        text = json_text(rng)
        return "t [to-json%s load-json %s %s]" % (refs, vyx_text(text), args)
    return "v: %s t [to-json%s :v %s]" % (json_value(rng), refs, args)


CSV_FIELDS = ["a", "", "12", " b ", '"q"', '"a,b"', '"x""y"', '"line\nnext"', '"cr\r\nlf"', ' "lead"', '"un', 'é中',
              "\U0001f600", "a::b", "a:b", "'s'", '"a"b', '""""', '"', "\t x\t"]


def load_csv_case(rng):
    width = rng.randint(1, 4)
    delimiter = rng.choice([",", ",", ",", ";", "::", "\t"])
    ends = rng.choice(["\n", "\r\n", "\r"])
    rows = []
    for _ in range(rng.randint(0, 5)):
        cells = [rng.choice(CSV_FIELDS) for _ in range(width if rng.random() < 0.9 else width + 1)]
        rows.append(delimiter.join(cells))
    text = ends.join(rows) + rng.choice(["", ends, ends + ends])
    refs, args = rng.choice(CSV_LOADS + [("/with", vyx_text(delimiter)), ("/with/trim", vyx_text(delimiter)),
                                         ("/with/header/as-records", vyx_text(delimiter)),
                                         ("/as-records/trim/quote", "#\"'\""), ("/flat/header", ""),
                                         ("/as-columns/as-records", ""), ("/with", '""')])
    names = rng.choice(["", "a,A,b\n", "age,age\n", "ZZ,Z\n"]) if "header" in refs else ""
    at = rng.choice(["s", "s", "next s"])
    return "s: %s t [load-csv%s %s %s] print mold csv-ctx/quote-char" % (vyx_text(names + text), refs, at, args)


URL_PIECES = {
    "scheme": ["http", "https", "ftp", "mailto", "a+b.c-d", "FFh", "x1", "1x", ""],
    "user": ["", "", "user@", "user:pw@", "u%41@", "a;b=c@", "@"],
    "host": ["host.com", "h", "", "[::1]", "%5Bfe80%5d", "[v1.x", "h_st~", "%zz", "h%C3%A9", "ex ample"],
    "port": ["", "", ":80", ":8080", ":123456", ":", ":x"],
    "path": ["", "/", "/a/b.html", "/a/b/", "/a%20b/c%C3%A9", "/%FF", "/%C3", "/%C3%28", "/%E0%80%80",
             "/%ED%A0%80", "/%F4%90%80%80", "/%F0%9F%98%80", "//x", "/./", "/a/..", "/é"],
    "query": ["", "", "?x=1&y=2", "?", "?a/b?c", "?%41%zz", "?a b"],
    "fragment": ["", "", "#top", "#", "#a/b?c", "#%7e", "##"],
}


def url_case(rng):
    pick = lambda part: rng.choice(URL_PIECES[part])  # noqa: E731
    if rng.random() < 0.7:
        text = pick("scheme") + "://" + pick("user") + pick("host") + pick("port") + pick("path")
    else:
        text = pick("scheme") + ":" + rng.choice(["a@b.org", "rest/of", "/abs/x", "", "%41b"])
    text += pick("query") + pick("fragment")
    call = rng.choice(["decode-url", "url-parser/parse-url", "url-parser/parse-url/throw-error"])
    arg = vyx_text(text) if rng.random() < 0.5 or " " in text or "é" in text else "to url! " + vyx_text(text)
    return ("t [%s %s] print mold/all reduce [url-parser/=scheme url-parser/=user-info url-parser/=host "
            "url-parser/=port url-parser/=path url-parser/=query url-parser/=fragment]" % (call, arg))


MAKERS = [reaction_case, reaction_case, face_case, face_case, layout_case, layout_case, layout_case, replace_case, replace_case, replace_case, split_case, sum_case, rejoin_case, attempt_case, cause_error_case, cause_error_case, csv_case,
          csv_case, load_csv_case, load_csv_case, load_json_case, load_json_case, to_json_case, to_json_case, url_case, url_case]


# Traced and profiled programs: the trace lines, the collector's state after
# each run (levels left by an error among them) and the profiler's records
# (names and counts; the times vary).
TOOLS = [
    "trace [f 3]",
    "trace/deep [g 3]",
    "trace/all [x: 4 x + 1 * 2 (x) [x] o/m 2]",
    "trace/deep [o/m 5 h 2 do reduce [does [7]] reduce [1 + 2 \"s\"]]",
    "trace/deep [loop 2 [f 1] catch [throw 5] either x > 1 [x][0] k 2]",
    "trace [long: \"%s\" blk: [a long block that goes on and on (x) {with text} [nested [deeper]] 1x2 #\"c\"]]" % ("w" * 40),
    "trace [1 / 0]",
    "trace/deep [g 0]",
    "trace [trace [1 + 1] trace false 2 + 2 trace true 3 + 3]",
    "trace [o2: object [a: 1 m2: func [] [a + 1]] o2/m2]",
    "system/tools/tracers/guided-trace func [d e c o v r] [[expr] 1 / 0] [1 + 2] false false false",
    "system/tools/tracers/guided-trace func [d e c o v r] [[expr push] print [e mold :v d/expr-depth]] [f 1 + 2] true "
    "false false",
    "system/tools/tracers/guided-trace func [d e c o v r] [print [e mold :v]] [x: 1 f x] false true false",
    "do/trace [f 2] func [[call return] e c o v r fr] [print [e mold :r]]",
    # The state an inspect reads after steps the collector may take at once
    # (values fetched and pushed, bodies begun and ended), beside those it
    # may not: a push shown at the top expression, a block grown.
    "system/tools/tracers/guided-trace func [d e c o v r] [[expr] print [e d/func-depth mold head d/fetched' "
    "mold head d/pushed']] [f 1 + 2 k 2 o/m/twice x] false true false",
    "system/tools/tracers/guided-trace func [d e c o v r] [[push] print [e mold :v d/expr-depth]] "
    "[f 1 + 2 x + k 1] false false false",
    "trace [x + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + f 12]",
    # Lines repeated with ASCII text, then with other text, then ASCII
    # again; paths of the same words and of others under one loop.
    "trace [loop 3 [f 1] loop 2 [s: \"\u00e9a\"] loop 2 [f 1 + 1]]",
    "trace/deep [loop 2 [f 1] repeat i 2 [f i] loop 2 [o/m 1]]",
    "mp: :system/tools/tracers/mold-part reduce [mp [a [b c] d e f g h] 10 mp/only [a [b c] d e f g h] 10 "
    "mp \"abcdefghijklmnopqrstuvwxyz\" 10 mp 'abcdefghijklmnop 10 mp 12 0 mp #{00112233445566778899} 10]",
    "fr: system/tools/tracers/free reduce [length? fr/list fr/get fr/put make block! 3 length? fr/list "
    "fr/put head insert/dup make block! 100 1 100 length? fr/list]",
    "d: system/tools/tracers/data d/reset reduce [d/save-level 3x4 d/remember d/fetched d/fetched' 'w "
    "d/remember d/pushed d/pushed' [a very long block of words that is cut] d/report 'expr none 0 1 none "
    "d/unroll-level d/fetched']",
    "prof [loop 3 [f 1 k 2] o/m 1 do reduce [does [1]] 1 + 2]",
    "prof [h 3 trace [f 1] prof [f 2]]",
    "trace [prof [f 1 f 2]]",
    "prof [g 1 / 0]",
    "system/tools/options/profile/types: make typeset! [native!] prof [loop 2 [f 1]] "
    "system/tools/options/profile/types: make typeset! [function! action! native! op!]",
    # The profiler's state changed by the profiled code between two calls:
    # the types, the options object, the blocks; a recursion deep enough
    # that fun-stk grows while it runs.
    "prof [f 1 system/tools/options/profile/types: make typeset! [op!] f 2 + 3 "
    "system/tools/options/profile: make system/tools/options/profile [types: make typeset! [function!]] f 4 k 1] "
    "system/tools/options/profile/types: make typeset! [function! action! native! op!]",
    "prof [f 1 system/tools/fun-stk: make block! 1 f 2 system/tools/profiling: make block! 1 f 3]",
    # The records edited in place between two calls, after the places of
    # their names were found: a record put before them, the first taken
    # away, a name or a count changed, the records sorted, cut, copied; a
    # name called in another spelling.
    "prof [f 1 k 1 insert system/tools/profiling [k 5 0] f 2 k 2]",
    "prof [f 1 k 1 remove/part system/tools/profiling 3 f 2 k 1]",
    "prof [f 1 k 0 change system/tools/profiling 'k f 2 k 0 poke system/tools/profiling 2 40 f 3]",
    "prof [k 2 f 1 sort/skip system/tools/profiling 3 k 1 f 2]",
    "system/tools/options/profile/types: make typeset! [function!] "
    "prof [f 1 k 1 clear skip system/tools/profiling 3 f 2 k 1 sort/skip/reverse system/tools/profiling 3 f 3 k 0] "
    "prof [f 1 k 1 reverse/skip system/tools/profiling 3 f 2 k 1 move/part system/tools/profiling tail system/tools/profiling 3 f 3] prof [f 1 clear system/tools/profiling f 2 k 0] "
    "system/tools/options/profile/types: make typeset! [function! action! native! op!]",
    "prof [f 1 system/tools/profiling: copy system/tools/profiling f 2 F 3 append system/tools/profiling [g 1 0] f 4]",
    "prof [k 40 f 1]",
    # Bodies that leave by a return or an exit, switch tracing off inside,
    # carry a trace attribute or fail.
    "prof [rf: func [x] [if x > 0 [return x * 2] 0] rf 1 rf 0 ef: does [exit] ef f 1]",
    "prof [off: func [x] [trace false x + 1] off 1 f 2 trace true f 3]",
    "prof [na: func [[no-trace] x] [f x] ta: func [[trace] x] [f x] na 1 ta 2 f 3]",
    "prof [f 1 attempt [g 0] f 2]",
    # The same bodies traced (the collector's state is shown after each); and a
    # report function that names the body's edges (its own call and return
    # are then taken one by one), reading the state at each.
    "trace [rf: func [x] [if x > 0 [return x * 2] 0] rf 1 rf 0 ef: does [exit] ef f 1]",
    "trace [off: func [x] [trace false x + 1] off 1 f 2 trace true f 3]",
    "trace [na: func [[no-trace] x] [f x] ta: func [[trace] x] [f x] na 1 ta 2 f 3]",
    "trace [f 1 attempt [g 0] f 2]",
    "system/tools/tracers/guided-trace func [d e c o v r] [[prolog epilog return] print [e d/func-depth "
    "mold/flat d/calls]] [f 1 k 1] false true false",
    # Bodies outside the trace's scope whose steps end otherwise than in
    # actions on plain values: a set, a path and a paren, an error, a
    # series changed, a block within, more steps than a level keeps, a
    # free list too short for a level.
    "trace [sf: func [x] [y: x + 1 y * 2] sf 1 pf: func [a] [o/m (a) + 1] pf 2 ef: func [a] [a + 1 a / 0] "
    "attempt [ef 1] f 3]",
    "trace [af: func [s] [append s 1 length? s] af [] lf: func [a] [loop 2 [a: a + 1] a] lf 1 "
    "mf: func [a] [a + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15] mf 0 f 4]",
    "fr: system/tools/tracers/free trace [f 1 loop 17 [fr/get] f 2 clear fr/list f 3 g 2] "
    "loop 20 [append/only fr/list make block! 10]",
    # The collector's fields and helpers changed while it runs, by the
    # traced code and by an inspect; its blocks changed in place.
    "trace [f 1 d/remember: func [v t x] [append/only v :x append t \"R\"] f 2 + 3 d/remember: :kept-remember f 4] "
    "d/remember: :kept-remember",
    "trace/deep [g 1 d/save-level: func [fr] [append d/stack 0] f 2] d/save-level: :kept-save-level",
    "trace [f 1 system/tools/tracers/mold-size: 3 f 123456 \"abcdefgh\"] system/tools/tracers/mold-size: 30",
    "trace/deep [f 1 append d/stack 5 g 1 f 2]",
    # set by a set-path (one with a paren), a set-word bound to the
    # collector, and `set`, each between two steps
    "trace [f 1 d/inspect-sub-exprs?: true f 2 d/(first [inspect-sub-exprs?]): false f 3] "
    "d/inspect-sub-exprs?: false",
    "trace [f 1 do bind [inspect-sub-exprs?: yes] d f 2 set in d 'inspect-sub-exprs? no f 3] "
    "d/inspect-sub-exprs?: false",
    "trace [f 1 d/func-depth: 7 f 2 d/expr-depth: 3 f 3] tools-state d/reset",
    "trace/deep [k 1 change d/stack 1x1 k 2]",
    "trace [f 1 system/tools/tracers/free/list: none f 2] system/tools/tracers/free/list: make block! 20",
    "system/tools/tracers/guided-trace func [d e c o v r] [[expr] print [e mold :v]] "
    "[1 + 2 append d/event-filter 'push 3 + 4 clear d/event-filter 5 + 6] false false false",
    "system/tools/tracers/guided-trace func [d e c o v r] [[expr push] d/expr-depth: 0 print [e mold :v]] "
    "[f 1 + 2] false false false",
    # A tracer's own errors and halts: an emit that fails or halts, a halt
    # in traced and profiled code.
    "system/tools/tracers/emit: func [x] [1 / 0] trace [f 1] system/tools/tracers/emit: :print",
    "system/tools/tracers/emit: func [x] [halt] catch/name [trace [f 1 f 2]] 'console "
    "system/tools/tracers/emit: :print",
    "catch/name [trace [f 1 halt f 2]] 'console",
    "catch/name [prof [f 1 h 1 halt]] 'console",
    "catch/name [trace [prof [f 1 halt]]] 'console",
    # Blocks of the profiler and the collector that an object watches: its
    # handler runs under the tracer's call, and its error reads so.
    "ow: make object! [b: system/tools/profiling on-deep-change*: func [o w t a n i p] [prin [a \"\"]]] "
    "prof [f 1 f 2] system/tools/profiling: make block! 10",
    "ow: make object! [b: system/tools/fun-stk on-deep-change*: func [o w t a n i p] [if a = 'append [1 / 0]]] "
    "prof [f 1] system/tools/fun-stk: make block! 10",
    "trace [f 1 ow: make object! [b: d/calls on-deep-change*: func [o w t a n i p] [if a = 'append [1 / 0]]] f 2] "
    "d/calls: make block! 10",
]

TOOLS_PRELUDE = r"""system/tools/tracers/inspector/fixed-width: 60
d: system/tools/tracers/data
kept-remember: :d/remember
kept-save-level: :d/save-level
x: 4
f: func [x] [x * 2]
k: func [n] [either n > 0 [n + k n - 1] [(n)]]
g: func [n] [either n > 0 [n + g n - 1] [(1 / n)]]
h: func [n] [loop n [f n] n * 2]
o: object [m: func [a /twice] [either twice [a * 2] [a]]]
tools-state: does [
    d: system/tools/tracers/data
    print mold/flat/all reduce [d/func-depth d/expr-depth d/path d/stack head d/fetched' head d/pushed' d/subexprs
        d/calls length? system/tools/tracers/free/list]
]
prof: func [code] [
    system/tools/do-handler code :system/tools/profiler
    print mold/flat/all extract system/tools/profiling 3
    print mold/flat/all extract next system/tools/profiling 3
    print mold/flat/all collect [foreach [n c tm] system/tools/profiling [keep type? tm]]
    print length? system/tools/fun-stk
]
"""


def program(seed, count, long):
    rng = random.Random(seed)
    lines = [PRELUDE]
    for n in range(count):
        lines.append('print "-- %d"' % n)
        lines.append(rng.choice(MAKERS)(rng))
    # The JSON and CSV corpora: every file read by the codec, and the value
    # written back.
    # (A collection at every allocation reads one file in ten.)
    every = 10 if os.environ.get("VYX_GC_STRESS") else 1
    for name in sorted(os.listdir(JSON_SUITE))[::every]:
        lines.append('print "-- %s"' % name)
        lines.append('f: %%%s t [mold/all v: load-json to string! read/binary f] t [to-json v] t [to-json/pretty/ascii '
                     'v "  "]' % os.path.join(JSON_SUITE, name).replace(" ", "%20"))
    for name in sorted(os.listdir(CSV_SUITE))[::every]:
        lines.append('print "-- %s"' % name)
        lines.append("f: %%%s" % os.path.join(CSV_SUITE, name))
        for refs, args in CSV_LOADS:
            lines.append("t [mold/all load-csv%s read f %s]" % (refs, args))
    lines.append(TOOLS_PRELUDE)
    for n, code in enumerate(TOOLS):
        lines.append('print "-- tools %d"' % n)
        lines.append("t [%s] tools-state" % code)
    # Long inputs, so that the bodies' loops meet their polls.
    lines.append('print "-- long"')
    lines.append('s: copy "" loop %d [append s "ab,"] t [length? replace/all copy s "," "--"]' % (long // 4))
    lines.append("t [length? split s #\",\"]")
    lines.append("b: make block! %d repeat i %d [append b i] t [sum b] t [average b] t [sum next b]" % (long, long))
    return "\n".join(lines) + "\n"


def run(vyx, script, compiled):
    env = dict(os.environ)
    env["VYX_COMPILED"] = "1" if compiled else "0"
    out = subprocess.run([vyx, script], capture_output=True, env=env, timeout=600)
    if out.returncode != 0:
        sys.exit("vyx %s exited %d (compiled bodies %s)\n%s" % (script, out.returncode, "on" if compiled else "off",
                                                               (out.stdout[-2000:] + out.stderr[-2000:]).decode(
                                                                   "utf-8", "replace")))
    return out.stdout.decode("utf-8", "replace").split("\n")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vyx = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1200
    long = int(sys.argv[4]) if len(sys.argv) > 4 else 70000
    source = program(seed, count, long)
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "differential.vyx")
        with open(script, "w", encoding="utf-8") as f:
            f.write(source)
        on, off = run(vyx, script, True), run(vyx, script, False)
    cases = source.split("\n")
    differ = 0
    case = None
    for i in range(max(len(on), len(off))):
        a = on[i] if i < len(on) else "<none>"
        b = off[i] if i < len(off) else "<none>"
        if a.startswith("-- "):
            case = a
        if a != b:
            differ += 1
            if differ <= 10:
                label = case[3:] if case else "?"
                start = 'print "-- %s"' % label
                code = next((cases[k + 1] for k, line in enumerate(cases) if line == start), "?")
                print("case %s: %s\n  compiled: %s\n  vyx body: %s" % (label, code, a, b))
    errors = sum(1 for line in on if line.startswith("E "))
    if differ:
        print("%d lines differ" % differ)
        print("0 passed, 1 failed")
        sys.exit(1)
    print("%d cases (%d lines, %d errors) alike with compiled bodies on and off" % (count, len(on), errors))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
