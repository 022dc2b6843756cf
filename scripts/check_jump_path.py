#!/usr/bin/env python3
"""Checks that an error raised under `try` may leave by a jump.

A raise reaches a jumping guard (protect::Guard with jumps) by longjmp when no
frame between the two is counted opaque (see evaluator/protect.h): the frames
between are then those of the functions named in evaluator/jump_path.txt and
of what they call. A jump runs none of their cleanups and none of their
catches, so none may have any: this reads the executable's unwind data
(.eh_frame and the language data of .gcc_except_table) and fails naming each
function on the path that has a landing pad.

The path is the named functions and everything they reach by direct calls
(read from objdump's disassembly) that can itself reach a raise, stopping at
the functions the list marks as boundaries (`!` in front: they count their
frame opaque before they run anything that could raise, or they never return
to a raise). Calls through pointers are not followed: the tables of natives,
actions and bodies are boundaries of their own, counted where they are called;
the natives and actions whose bodies are not counted (natives::jumped_over,
actions::jumped_over) are read from the executable and checked as named
functions. A name ending in `*` stands for every function whose name begins so;
a line starting with `?` names a function a build may leave out.

A landing pad that only closes root scopes (collector::Root, which the trap
closes itself) before unwinding goes on is no cleanup here; one that calls
anything else, or writes memory as an inlined destructor would, is.

usage: check_jump_path.py VYX [LIST]
"""
import os
import re
import struct
import subprocess
import sys


def leb(data, p, signed=False):
    """Reads a LEB128 number at p; returns it and the offset after it."""
    result = shift = 0
    while True:
        b = data[p]
        p += 1
        result |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            if signed and b & 0x40:
                result -= 1 << shift
            return result, p


def uleb(data, p):
    return leb(data, p)


def sleb(data, p):
    return leb(data, p, True)


class Elf:
    def __init__(self, path):
        self.data = data = open(path, "rb").read()
        if data[:4] != b"\x7fELF" or data[4] != 2:
            raise SystemExit(f"{path}: not a 64-bit ELF file")
        shoff = struct.unpack_from("<Q", data, 0x28)[0]
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        raw = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        strtab = raw[shstrndx][4]
        self.sections = {}
        for name, typ, flags, addr, off, size, link, info, align, entsize in raw:
            end = data.index(b"\0", strtab + name)
            self.sections[data[strtab + name:end].decode()] = (addr, off, size, link)
        self.raw = raw

    def section(self, name):
        if name not in self.sections:
            raise SystemExit(f"no {name} section (a stripped executable?)")
        return self.sections[name]

    def object_words(self, name):
        """The 64-bit words of a null-terminated array of pointers named so."""
        addr, off, size, link = self.section(".symtab")
        stroff = self.raw[link][4]
        for p in range(off, off + size, 24):
            n, info, other, shndx, value, sz = struct.unpack_from("<IBBHQQ", self.data, p)
            end = self.data.index(b"\0", stroff + n)
            if self.data[stroff + n:end].decode() != name or info & 0xF != 1:
                continue
            s_addr, s_off = self.raw[shndx][3], self.raw[shndx][4]
            words = []
            q = s_off + (value - s_addr)
            while True:
                w = struct.unpack_from("<Q", self.data, q)[0]
                if w == 0:
                    return words
                words.append(w)
                q += 8
        raise SystemExit(f"no object {name}")

    def functions(self):
        """(start, size, mangled name) of every function symbol."""
        addr, off, size, link = self.section(".symtab")
        stroff = self.raw[link][4]
        out = []
        for p in range(off, off + size, 24):
            name, info, other, shndx, value, sz = struct.unpack_from("<IBBHQQ", self.data, p)
            if info & 0xF != 2 or value == 0:
                continue
            end = self.data.index(b"\0", stroff + name)
            out.append((value, sz, self.data[stroff + name:end].decode()))
        return out


# The pointer forms of a fixed size, by the low half of their encoding.
FIXED_FORMS = {0x00: "<Q", 0x02: "<H", 0x03: "<I", 0x04: "<Q", 0x0A: "<h", 0x0B: "<i", 0x0C: "<q"}


def encoded(data, p, enc, section_addr, section_off):
    """Reads a pointer of the unwind data's encodings at file offset p."""
    if enc == 0xFF:
        return None, p
    at = p
    form = enc & 0x0F
    if form in FIXED_FORMS:
        v = struct.unpack_from(FIXED_FORMS[form], data, p)[0]
        p += struct.calcsize(FIXED_FORMS[form])
    elif form == 0x01:
        v, p = uleb(data, p)
    elif form == 0x09:
        v, p = sleb(data, p)
    else:
        raise SystemExit(f"unknown pointer encoding {enc:#x}")
    if enc & 0x70 == 0x10:
        v += section_addr + (at - section_off)
    elif enc & 0x70 not in (0x00,):
        raise SystemExit(f"unsupported pointer application {enc:#x}")
    return v & 0xFFFFFFFFFFFFFFFF, p


def fdes(elf):
    """(start, end, language data address or None) of every frame description."""
    data = elf.data
    addr, off, size, _ = elf.section(".eh_frame")
    cies = {}
    out = []
    p = off
    while p < off + size:
        length = struct.unpack_from("<I", data, p)[0]
        if length == 0:
            break
        start = p + 4
        if length == 0xFFFFFFFF:
            raise SystemExit("64-bit unwind records are not read")
        ident = struct.unpack_from("<I", data, start)[0]
        q = start + 4
        if ident == 0:
            version = data[q]; q += 1
            end_aug = data.index(b"\0", q)
            aug = data[q:end_aug].decode(); q = end_aug + 1
            _, q = uleb(data, q)
            _, q = sleb(data, q)
            if version == 1:
                q += 1
            else:
                _, q = uleb(data, q)
            cie = {"fde": 0, "lsda": 0xFF, "z": aug.startswith("z")}
            if cie["z"]:
                _, q = uleb(data, q)
                for c in aug[1:]:
                    if c == "L":
                        cie["lsda"] = data[q]; q += 1
                    elif c == "R":
                        cie["fde"] = data[q]; q += 1
                    elif c == "P":
                        enc = data[q]; q += 1
                        _, q = encoded(data, q, enc, addr, off)
            cies[p] = cie
        else:
            cie = cies[start - ident]
            begin, q = encoded(data, q, cie["fde"], addr, off)
            span, q = encoded(data, q, cie["fde"] & 0x0F, addr, off)
            lsda = None
            if cie["z"]:
                _, q = uleb(data, q)
                if cie["lsda"] != 0xFF:
                    lsda, q = encoded(data, q, cie["lsda"], addr, off)
                    if lsda == 0:
                        lsda = None
            out.append((begin, begin + span, lsda))
        p = start + length
    return out


def landing_pads(elf, lsda, region):
    """(address, is a catch) of each landing pad of the language data at
    `lsda`, for the code that starts at `region`."""
    data = elf.data
    addr, off, size, _ = elf.section(".gcc_except_table")
    p = off + (lsda - addr)
    lp_enc = data[p]; p += 1
    base = region
    if lp_enc != 0xFF:
        base, p = encoded(data, p, lp_enc, addr, off)
    tt_enc = data[p]; p += 1
    if tt_enc != 0xFF:
        _, p = uleb(data, p)
    cs_enc = data[p]; p += 1
    length, p = uleb(data, p)
    end = p + length
    pads = []
    while p < end:
        _, p = encoded(data, p, cs_enc, addr, off)
        _, p = encoded(data, p, cs_enc, addr, off)
        pad, p = encoded(data, p, cs_enc, addr, off)
        action, p = uleb(data, p)
        if pad:
            pads.append((base + pad, bool(action)))
    return pads


# Cleanups a trap undoes itself when it is jumped to (protect::State): a
# landing pad that calls nothing but these before it resumes unwinding does
# nothing a jump leaves undone.
RESTORED = {"_ZN3vyx9collector4RootD1Ev", "_ZN3vyx9collector4RootD2Ev"}


def restored_only(insns, pad, restored, resume):
    """Whether the cleanup code from `pad` calls only `restored` functions
    before it calls `resume` (_Unwind_Resume)."""
    seen = set()
    todo = [pad]
    while todo:
        a = todo.pop()
        while a not in seen:
            seen.add(a)
            if len(seen) > 500 or a not in insns:
                return False
            op, target, after, writes = insns[a]
            if writes:
                return False
            if op == "call":
                if target == resume:
                    break
                if target not in restored:
                    return False
            elif op == "jmp":
                if target is None:
                    return False
                a = target
                continue
            elif op.startswith("j"):
                if target is None:
                    return False
                todo.append(target)
            elif op in ("ret", "ud2", "hlt"):
                return False
            a = after
    return True


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True)
    return out.stdout.split("\n")[: len(names)]


# A function's parts (a cold part, a clone the optimizer made) are one
# function here: what one part calls or cleans up, the function does.
def base_name(name):
    name = re.sub(r" \[clone [^\]]*\]", "", name)
    return re.sub(r"\.(cold|part|isra|constprop|lto_priv)(\.\d+)?$", "", name)


COUNTER = "_ZN3vyx13opaque_framesE"


def writes_memory(op, operands):
    """Whether an instruction (AT&T syntax) writes memory other than the
    stack its frame pushes to: a destructor inlined into a landing pad shows
    so even when it calls nothing."""
    if op in ("call", "push", "cmp", "test", "nop", "endbr64") or op.startswith(("j", "cmp", "test", "nop")):
        return False
    operands = operands.split("#", 1)[0].strip()
    if not operands:
        return False
    depth, last = 0, 0
    for i, c in enumerate(operands):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            last = i + 1
    dest = operands[last:].strip()
    return "(" in dest


def calls(path, functions, counting, kept):
    """Direct call and jump targets of each function (by start address); the
    functions that read or write the opaque count go in `counting`. The
    instructions of the functions in `kept` are answered too: by address,
    (mnemonic, direct target or None, next address)."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path],
                         capture_output=True, text=True, check=True).stdout
    targets = {}
    insns = {}
    current = None
    keep = False
    last = None
    head = re.compile(r"^([0-9a-f]+) <")
    insn = re.compile(r"^\s*([0-9a-f]+):\s+(?:(?:notrack|bnd|rep|repz|repnz|lock)\s+)*(\S+)\s*(.*)$")
    direct = re.compile(r"^([0-9a-f]+) <")
    for line in out.split("\n"):
        m = head.match(line)
        if m:
            current = int(m.group(1), 16)
            if current not in functions:
                current = None
            else:
                targets.setdefault(current, set())
            keep = current in kept
            continue
        if current is None:
            continue
        if COUNTER in line:
            counting.add(current)
        m = insn.match(line)
        if not m:
            continue
        a, op, rest = int(m.group(1), 16), m.group(2), m.group(3)
        d = direct.match(rest)
        t = int(d.group(1), 16) if d else None
        if keep:
            if last is not None and last in insns:
                prev = insns[last]
                insns[last] = (prev[0], prev[1], a, prev[3])
            insns[a] = (op, t, None, writes_memory(op, rest))
            last = a
        if t is not None and (op == "call" or op.startswith("j")) and t in functions and t != current:
            targets[current].add(t)
    return targets, insns


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    path = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    listing = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "evaluator", "jump_path.txt")
    roots, bounds, optional = [], [], set()
    for line in open(listing, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("?"):
            line = line.lstrip("? ")
            optional.add(line)
        (bounds if line.startswith("!") else roots).append(line.lstrip("! "))

    elf = Elf(path)
    syms = elf.functions()
    names = demangle([s[2] for s in syms])
    by_start = {}
    mangled = {}
    for (start, size, raw), name in zip(syms, names):
        by_start.setdefault(start, (size, name))
        mangled.setdefault(start, raw)
    base = {s: base_name(n) for s, (_, n) in by_start.items()}
    parts = {}
    for s, b in base.items():
        parts.setdefault(b, []).append(s)

    def starts_of(pattern):
        if pattern.endswith("*"):
            return [s for b, ss in parts.items() if b.startswith(pattern[:-1]) for s in ss]
        return [s for b, ss in parts.items() if b == pattern or b.startswith(pattern + "(") for s in ss]

    # Landing pads by function (all of its parts).
    ordered = sorted(by_start)
    import bisect
    found = []
    for begin, end, lsda in fdes(elf):
        if lsda is None:
            continue
        i = bisect.bisect_right(ordered, begin) - 1
        if i < 0:
            continue
        s = ordered[i]
        if begin >= s + max(by_start[s][0], 1):
            continue
        for pad in landing_pads(elf, lsda, begin):
            found.append((base[s], pad))
    kept = {s for s in by_start if base[s] in {b for b, _ in found}}

    counting_starts = set()
    graph, insns = calls(path, by_start, counting_starts, kept)
    counting = {base[s] for s in counting_starts}
    restored = {s for s, (_, n) in by_start.items() if mangled[s] in RESTORED}
    resume = {s for s in by_start if mangled[s] == "_Unwind_Resume"}
    resume = resume.pop() if resume else None
    pads = {}
    for b, (pad, catch) in found:
        if not catch and restored_only(insns, pad, restored, resume):
            continue
        c, k = pads.get(b, (0, 0))
        pads[b] = (c + (not catch), k + catch)

    succ = {}
    for s, ts in graph.items():
        succ.setdefault(base[s], set()).update(base[t] for t in ts)

    # What can reach a raise by direct calls.
    raisers = {b for b in parts if b.startswith("vyx::raise_error(") or b.startswith("vyx::raise_error_value(")}
    if not raisers:
        print("the raise functions were not found")
        return 1
    pred = {}
    for a, bs in succ.items():
        for b in bs:
            pred.setdefault(b, set()).add(a)
    reach = set(raisers)
    todo = list(raisers)
    while todo:
        b = todo.pop()
        for a in pred.get(b, ()):
            if a not in reach:
                reach.add(a)
                todo.append(a)

    missing = [r for r in roots + bounds if not starts_of(r) and r not in optional]
    if missing:
        for r in missing:
            print(f"{listing}: no function {r} in {path}")
        return 1
    boundary = {base[s] for r in bounds for s in starts_of(r)}
    start = {base[s] for r in roots for s in starts_of(r)}
    # The natives a raise may jump over, as the executable lists them.
    jumped = [base[w] for table in ("_ZN3vyx7natives11jumped_overE", "_ZN3vyx7actions11jumped_overE")
              for w in elf.object_words(table) if w in base]
    start |= set(jumped)
    path_fns = set()
    todo = list(start)
    via = {b: None for b in start}
    while todo:
        b = todo.pop()
        if b in path_fns:
            continue
        path_fns.add(b)
        for c in succ.get(b, ()):
            if c in boundary or c not in reach or c in via:
                continue
            via[c] = b
            todo.append(c)

    # A boundary counts its frame opaque itself, or its callers on the
    # path do before they call it.
    uncounted = []
    for b in sorted(boundary):
        callers = [a for a in path_fns if b in succ.get(a, ())]
        if callers and b not in counting and any(a not in counting for a in callers):
            uncounted.append(b)
            print(f"{b}: a boundary that no one on the path counts opaque")
    bad = sorted(b for b in path_fns if b in pads)
    for b in bad:
        c, k = pads[b]
        chain = []
        x = b
        while via.get(x):
            x = via[x]
            chain.append(x)
        print(f"{b}: {c} cleanup and {k} catch landing pads on the jump path"
              + (f" (reached from {' <- '.join(chain[:4])})" if chain else ""))
    print(f"{len(path_fns)} functions on the jump path ({len(jumped)} natives and actions), {len(bad)} with landing pads")
    return 1 if bad or uncounted else 0


if __name__ == "__main__":
    sys.exit(main())
