#!/usr/bin/env python3
"""Files, directories, processes and the environment through the vyx
executable, each check in a temporary directory of its own, with python3's
os, stat and subprocess modules (and ps) as the oracle.

usage: run_files.py VYX
"""
import hashlib
import os
import platform
import random
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import TST_CODEC, Checks, expect, run_script, small_disk  # noqa: E402

vyx = os.path.abspath(sys.argv[1])
# The sanitizer builds move fewer megabytes through the pipes.
MB = int(os.environ.get("VYX_FILES_MB", "4"))
check = Checks()


def run(script, cwd, env=None, timeout=120):
    """Runs a script body in `cwd`; answers its output lines."""
    return run_script(vyx, script, cwd, env, timeout)


def expect_errors(lines, reports):
    """Each report, in order, as the first line of an error's formed text."""
    got = [line[4:] for line in lines if line.startswith("*** ") and not line.startswith(("*** Where", "*** Near", "*** Stack"))]
    expect(got, reports, "errors")


def put(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def get(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


@check
def text_binary_and_lines(d):
    put(d, "crlf", b"a\r\nb\r\n")
    put(d, "lf", b"a\nb")
    put(d, "empty", b"")
    put(d, "last", b"\r\n\nz\r")
    put(d, "bom", b"\xef\xbb\xbfa\xc3\xa9")
    # Only the first is a byte-order mark; another U+FEFF is text.
    put(d, "boms", b"\xef\xbb\xbf\xef\xbb\xbfa\n\xef\xbb\xbfb\n")
    out = run("""
write %t1 "a^/b"
write/binary %t2 "a^/b"
write/lines %t3 ["x" 1]
print mold read/lines %t3
write/lines %t4 "é"
print mold read %crlf
print mold read/lines %crlf
print mold read/lines %lf
print mold read/lines %empty
print mold read %empty
print mold read/binary %empty
print mold read/lines %last
print mold read %last
print mold read %bom
print mold read/lines %boms
print mold read %boms
""", d)
    expect([get(d, n) for n in ("t1", "t2", "t3", "t4")], [b"a\nb", b"a\nb", b"x\n1\n", "é\n".encode()], "bytes")
    expect(out, ['["x" "1"]', '"a^/b^/"', '["a" "b"]', '["a" "b"]', "[]", '""', "#{}", '["" "" "z^M"]', '"^/^/z^M"', '"aé"',
                 '["\ufeffa" "\ufeffb"]', '"\ufeffa^/\ufeffb^/"'], "reads")


@check
def part_and_seek(d):
    data = random.Random(5).randbytes(1000)
    put(d, "data", data)
    cases = [(None, None), (10, None), (0, None), (None, 990), (None, 1000), (None, 5000), (7, 995), (3, 2), (-4, None)]
    script = []
    for n, (part, seek) in enumerate(cases):
        call = "read/binary" + ("/part" if part is not None else "") + ("/seek" if seek is not None else "")
        args = " ".join(str(v) for v in (part, seek) if v is not None)
        script.append(f"write/binary %o{n} {call} %data {args}")
    script.append('print mold read/part %data 0')
    script.append('print mold read/part/seek %text 3 2')
    put(d, "text", "abécd".encode())
    # A part that ends inside a character leaves that character out; one
    # that starts inside a character is not text.
    put(d, "chars", "aé€😀\nz".encode())
    script.append('print mold collect [repeat n 10 [keep read/part %chars n]]')
    script.append('print mold reduce [read/lines/part %chars 5 read/lines/part %chars 11 read/lines %chars]')
    script.append('e: try [read/seek %chars 2] print [e/id mold e/arg1]')
    # A file that ends inside a character is not text, whether the read
    # stops at its end or a part reaches past it.
    put(d, "cut", "aé€😀\nz".encode() + b"\xe2\x82")
    script.append('foreach r [[read %cut] [read/lines %cut] [read/part %cut 20] [read/seek %cut 12] [read/lines/seek/part %cut 11 9]] '
                  '[e: try r print [e/id mold e/arg1]]')
    script.append('print mold reduce [read/part %cut 13 read/lines/part %cut 13]')
    out = run("\n".join(script), d)
    for n, (part, seek) in enumerate(cases):
        s = seek or 0
        want = data[s:] if part is None else data[s:s + max(part, 0)]
        expect(get(d, f"o{n}"), want, f"read/binary part {part} seek {seek}")
    expect(out, ['""', '"éc"', '["a" "a" "aé" "aé" "aé" "aé€" "aé€" "aé€" "aé€" "aé€😀"]',
                 '[["aé"] ["aé€😀"] ["aé€😀" "z"]]', "invalid-utf8 #{A9E282AC}"]
           + ["invalid-utf8 #{E282}"] * 5 + ['["aé€😀^/z" ["aé€😀" "z"]]'],
           "text part and seek")


@check
def seek_into_a_fifo(d):
    # A FIFO cannot seek: the bytes before the position are read and dropped,
    # here over more than one 64 KB buffer, and past the end.
    payload = random.Random(4).randbytes(200000)
    os.mkfifo(os.path.join(d, "long"))
    os.mkfifo(os.path.join(d, "short"))

    def feed(name, data):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    threads = [threading.Thread(target=feed, args=a) for a in (("long", payload), ("short", b"0123456789"))]
    for t in threads:
        t.start()
    out = run("""
write/binary %tail read/binary/seek %long 150000
print mold read/binary/seek %short 20
""", d)
    for t in threads:
        t.join()
    expect(get(d, "tail"), payload[150000:], "a FIFO read from 150,000 bytes in")
    expect(out, ["#{}"], "a FIFO read from past its end")


@check
def sparse_file_and_special_files(d):
    with open(os.path.join(d, "big"), "wb") as f:
        f.truncate(3221225472)
    os.mkfifo(os.path.join(d, "fifo"))
    # Past 2 MB: the read, which a FIFO gives no size, moves its buffer into
    # pages of its own on the way.
    payload = random.Random(9).randbytes(5 * 1024 * 1024 + 300000)

    def feed():
        with open(os.path.join(d, "fifo"), "wb") as f:
            f.write(payload)
    t = threading.Thread(target=feed)
    t.start()
    with open("/proc/self/status") as f:
        status_lines = len(f.read().splitlines())
    out = run("""
write/binary %from-fifo read/binary %fifo
print size? %big
print length? read/binary/part %big 10
print length? read/lines %/proc/self/status
print size? %.
print size? %missing
print size? %fifo
print mold read/binary/part/seek %big 4 2147483000
print form try [read/binary %big]
n: length? read %/proc/self/fd/
loop 20 [try [read/binary %big]]
print (length? read %/proc/self/fd/) - n
""", d)
    t.join()
    got = get(d, "from-fifo")
    expect((len(got), hashlib.sha256(got).hexdigest()), (len(payload), hashlib.sha256(payload).hexdigest()),
           "a FIFO read whole")
    expect(out[:6], ["3221225472.0", "10", str(status_lines), "none", "none", "0"], "sizes and /proc")
    expect(out[6], "#{00000000}", "a seek far into a sparse file")
    expect_errors(out[7:], ["Script Error: Content too long"])
    expect(out[-1], "0", "descriptors left open by reads that were too long")


@check
def write_modes_and_errors(d):
    put(d, "seek", b"hello world")
    put(d, "part0", b"old text")
    out = run("""
write/part %part0 "new" 0
write/append %app "ab"
write/append %app "cd"
write %trunc "long text"
write %trunc "x"
write/part %part "abcdef" 3
write/binary/part %bpart #{010203} 0
write/binary/part %bpart2 #{010203} 2
write/seek %seek "XY" 6
write %mold [1 "a"]
print form try [write %/dev/full "x"]
print form try [write/part %t "abc" "x"]
print form try [read/seek %seek "x"]
print form try [write %no-dir/x "x"]
""", d)
    # A part of 0 leaves the file there and empty.
    expect([get(d, n) for n in ("app", "trunc", "part", "part0", "bpart", "bpart2", "seek", "mold")],
           [b"abcd", b"x", b"abc", b"", b"", b"\x01\x02", b"hello XYrld", b'[1 "a"]'], "written bytes")
    expect_errors(out, ["Access Error: cannot open: %/dev/full", "Script Error: invalid part argument: \"x\"",
                        "Script Error: invalid seek argument: \"x\"", "Access Error: cannot open: %no-dir/x"])


@check
def directories(d):
    os.mkdir(os.path.join(d, "d"))
    for name in ["a.txt", "my file", "é.txt"]:
        put(d, "d/" + name, b"x")
    os.mkdir(os.path.join(d, "d", "sub"))
    os.symlink("sub", os.path.join(d, "d", "link"))
    with open(os.path.join(d.encode(), b"d", b"bad\xffname"), "wb"):
        pass
    os.mkdir(os.path.join(d, "full"))
    put(d, "full/f", b"x")
    os.mkdir(os.path.join(d, "empty"))
    put(d, "old", b"old")
    put(d, "new", b"new")
    out = run("""
foreach f read %d/ [print f]
print "--"
print delete %full/
print delete %empty/
print delete %old-missing
print rename %old %new
print rename %old %renamed
print exists? %renamed
print exists? %old
create-dir %made
print type? query %renamed
print mold query %renamed/
print mold query %missing
print "--"
foreach f read %/ [print f]
print "--"
print form try [create-dir %a/b/c]
print form try [create-dir %made]
print form try [read %missing/]
""", d)
    listed = out[:out.index("--")]
    want = {(n.decode("utf-8", "replace") + ("/" if os.path.isdir(os.path.join(d.encode(), b"d", n)) else ""))
            for n in os.listdir(os.path.join(d.encode(), b"d"))}
    expect(sorted(listed), sorted(want), "listing")
    rest = out[out.index("--") + 1:]
    expect(rest[:6], ["false", "true", "false", "false", "true", "true"], "delete and rename")
    expect(rest[6], "false", "the old name is gone")
    expect((get(d, "new"), get(d, "renamed")), (b"new", b"old"), "rename replaces nothing")
    if not os.path.isdir(os.path.join(d, "made")) or os.path.exists(os.path.join(d, "a")):
        raise AssertionError("create-dir")
    expect(rest[7:10], ["date", "none", "none"], "query")
    root = rest[11:rest.index("--", 11)]
    expect(sorted(root), sorted(n + "/" if os.path.isdir("/" + n) else n for n in os.listdir("/")), "read %/")
    expect_errors(rest[rest.index("--", 11) + 1:], ["Access Error: cannot create: %a/b/c", "Access Error: cannot create: %made",
                              "Access Error: cannot open: %missing/"])


@check
def names_that_look_like_patterns_or_escapes(d):
    # A name is taken as it is written: "*", "?" and "[" match nothing, "%"
    # and blanks survive mold, load and the local form.
    for name in ["*.tmp", "a.tmp", "b?", "[x]", "100% é", "a%20b"]:
        put(d, name, name.encode())
    out = run("""
foreach f [%*.tmp %"*.tmp" %b? %"[x]" %"100% é" %a%20b %a%2520b] [print [mold f exists? f delete f]]
f: to-vyx-file "50% off é.txt"
write f "y"
g: load mold f
print [mold f mold g g = f mold to-local-file g read g rename g %"[y]*"]
""", d)
    expect(out, ['%*.tmp true true', '%*.tmp false false', '%b? true true', '%"[x]" true true', '%"100% é" true true',
                 '%"a b" false false', '%"a%2520b" true true', '%"50% off é.txt" %"50% off é.txt" true '
                 '"50% off é.txt" y true'], "names")
    expect(sorted(n for n in os.listdir(d) if n != "script.vyx"), ["[y]*", "a.tmp"], "on disk")


@check
def renames_onto_another_file_system(d):
    """A file moves between file systems whole, with its permissions and
    times; what cannot move (a directory, a name taken there, a file too large
    for the room left) leaves both sides as they were."""
    with small_disk(64) as disk:
        if disk is None:
            print("renames_onto_another_file_system: skipped (a tmpfs can be mounted only as root)")
            return
        payload = bytes(random.Random(5).randrange(256) for _ in range(40000))
        put(d, "data", payload)
        os.chmod(os.path.join(d, "data"), 0o640)
        os.utime(os.path.join(d, "data"), (1500000000, 1600000000))
        put(d, "taken", b"mine")
        put(disk, "taken", b"theirs")
        put(d, "large", b"x" * 40000)
        os.mkdir(os.path.join(d, "dir"))
        out = run(f"""
print rename %data %{disk}/data
print exists? %data
print rename %taken %{disk}/taken
print rename %dir/ %{disk}/dir/
print rename %large %{disk}/large
print mold sort read %{disk}/
""", d)
        expect(out, ["true", "false", "false", "false", "false", "[%data %taken]"], "results")
        st = os.stat(os.path.join(disk, "data"))
        expect((get(disk, "data") == payload, stat.S_IMODE(st.st_mode), st.st_mtime), (True, 0o640, 1600000000),
               "the moved file")
        expect((get(d, "taken"), get(disk, "taken"), get(d, "large") == b"x" * 40000, os.path.isdir(os.path.join(d, "dir"))),
               (b"mine", b"theirs", True, True), "what did not move")


@check
def calls(d):
    put(d, "log", b"pre\n")
    out = run("""
print call ""
print call/wait {sh -c "exit 3"}
print call/wait "no-such-prog"
s: copy "x" call/output {printf "a\\r\\nb"} s print mold s
e: copy "" call/error {sh -c "echo oops >&2"} e print mold e
print call/output "echo hi" %log
print call/output "echo hi" %no-dir/log
b: #{FF} call/output {printf "ab"} b print mold b
s: copy "" call/input/output "cat" "aé" s print mold s
print call/wait/shell "kill -9 $$"
s: copy "" call/output {printf "\\377ok"} s print mold s
s: copy "" call/output {"/bin/echo" "two words" x} s print mold s
s: copy "" call/output {sh -c 'printf "%s|" "$1" "$2"' - 'a "b"' "c \\"d\\" it's"} s print mold s
s: copy "" call/input/output "cat" %log s print mold s
print call/error {sh -c "echo warn >&2"} %errors
print call/input "cat" %no-such-input
""", d)
    expect(out, ["0", "3", "127", '"xa^/b"', '"oops^/"', "0", "-1", "#{6162FF}", '"aé"', "137",
                 '"\ufffdok"', '"two words x^/"', "{a \"b\"|c \"d\" it's|}",
                 '"pre^/hi^/"', "0", "-1"], "call")
    expect(get(d, "log"), b"pre\nhi\n", "a file target is appended to")
    expect(get(d, "errors"), b"warn\n", "error output into a file")


@check
def commands_split_as_the_shell_does(d):
    # Quotes and backslashes as sh reads them (nothing here expands).
    cases = [r'a\ b c', r'"a \"b\" \\ \n" x', r"'it''s' \"x\"y'z'", r"a\\b \'q", r'"\$HOME \` \a"',
             r'C:\\dir\\f C:\dir', "\"\"  '' x", r'''"it's" 'say "hi"' x\"y''']
    put(d, "cases", "\n".join(cases).encode())
    out = run("""foreach c read/lines %cases [s: copy "" call/output append copy "printf '%s|' " c s print s]""", d)
    want = [subprocess.run("printf '%s|' " + c, shell=True, stdout=subprocess.PIPE).stdout.decode() for c in cases]
    expect(out, want, "words")


@check
def a_file_names_one_program(d):
    os.mkdir(os.path.join(d, "sub dir"))
    for name in ["my prog", "it's"]:
        put(d, "sub dir/" + name, b'#!/bin/sh\necho "$#:$1"\n')
        os.chmod(os.path.join(d, "sub dir", name), 0o755)
    out = run("""
s: copy "" print call/output %"sub dir/my prog" s print mold s
s: copy "" print call/output/shell %"sub dir/it's" s print mold s
s: copy "" print call/output %"sub dir/it's" s print mold s
e: copy "" print call/error %"sub dir/no such" e print mold e
s: copy "" print call/output {"sub dir/my prog" "a b"} s print mold s
""", d)
    expect(out, ["0", '"0:^/"', "0", '"0:^/"', "0", '"0:^/"', "127", '"/bin/sh: 1: sub dir/no such: not found^/"',
                 "0", '"1:a b^/"'], "file! commands")


@check
def children_start_clean_and_after_our_output(d):
    p = subprocess.run([vyx], input=b'prin "a" call/console "echo b" print "c"\n'
                       b's: copy "" call/output "grep SigIgn /proc/self/status" s prin s\n',
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=d, timeout=60)
    out = p.stdout.decode()
    if "ab\nc" not in out:
        raise AssertionError("our output comes before the child's: " + repr(out))
    ignored = [line for line in out.split("\n") if line.startswith("SigIgn")]
    # The C library's own signals above 31 are its business.
    expect([int(line.split()[1], 16) & 0x7FFFFFFF for line in ignored], [0], "the child ignores no signal")


@check
def a_child_shares_piped_input_cut_inside_a_character(d):
    # The writer stops in the middle of a character: the line is read whole
    # once the rest comes, and the child started next reads the line after.
    put(d, "s.vyx", b'Vyx []\nprobe input\ncall/console {sh -c "read l; echo child: $l"}\nprobe input\n')
    p = subprocess.Popen([vyx, "s.vyx"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=d)
    p.stdin.write(b"ab\xc3")
    p.stdin.flush()
    time.sleep(0.3)
    p.stdin.write("\xa9cd\nchild line\nlast\n".encode("latin-1"))
    p.stdin.close()
    out = p.stdout.read().decode().split("\n")
    p.wait(timeout=60)
    expect(out, ['"ab\u00e9cd"', "child: child line", '"last"', ""], "the child's share of the input")


@check
def big_pipes_and_readers_that_stop(d):
    n = MB * 1024 * 1024
    put(d, "child.py", b"import sys\nsys.stderr.write('e' * %d)\nsys.stderr.flush()\n"
        b"sys.stdout.write(sys.stdin.read())\n" % n)
    out = run(f"""
big: append/dup copy "" "0123456789abcdef" {n // 16}
out: copy "" err: copy ""
print call/input/output/error "{sys.executable} child.py" big out err
print equal? out big
print length? err
first-byte: copy ""
print call/input/output "head -c 1" big first-byte
print mold first-byte
""", d)
    expect(out, ["0", "true", str(n), "0", '"0"'], "pipes served together")


@check
def no_zombies_and_background(d):
    out = run("""
pid: call "true"
print pid > 0
; more children at once than the signal handler keeps track of
loop 300 [call "sleep 3"]
wait 3.5
s: copy "" call/shell/output "ps -o stat= --ppid $PPID" s
print mold s
""", d)
    expect(out[0], "true", "a background call answers the process id")
    states = out[1].strip('"').replace("^/", "\n").split()
    if any(s.startswith("Z") for s in states):
        raise AssertionError("a zombie child is left: " + out[1])


@check
def environment(d):
    env = dict(os.environ, VYX_PRESET="préset", VYX_EMPTY="")
    out = run("""
set-env "VYX_T" "é"
s: copy "" call/shell/output {printf %s "$VYX_T"} s print mold s
print mold get-env "VYX_T"
print mold set-env "VYX_T" none
print mold get-env "VYX_T"
print mold get-env 'VYX_PRESET
print mold get-env "VYX_EMPTY"
print mold set-env "" "x"
print mold set-env "A=B" "x"
print mold get-env "A"
m: list-env
print length? m
foreach [k v] to block! m [print k print v]
""", d, env=env)
    expect(out[:9], ['"é"', '"é"', "none", "none", '"préset"', "none", '"x"', '"x"', "none"], "env natives")
    pairs = out[10:]
    got = dict(zip(pairs[0::2], pairs[1::2]))
    want = {k: v for k, v in env.items() if "\n" not in v}
    expect(int(out[9]), len(env), "list-env size")
    expect({k: got.get(k) for k in want}, want, "list-env equals the environment")


@check
def names_that_are_not_utf8(d):
    """A name that is not UTF-8 is listed with a stand-in for each stray
    byte, and the stand-ins give the bytes back: the listed folder and file
    can be entered, read, sized, renamed, written beside, handed to a child
    and deleted."""
    folder = os.path.join(d.encode(), b"caf\xe9")
    os.mkdir(folder)
    with open(os.path.join(folder, b"n\xff\xfe.txt"), "wb") as f:
        f.write(b"one")
    out = run("""
dir: first collect [foreach f read %./ [if dir? f [keep f]]]
file: first read dir
print reduce [length? dir  length? file  to integer! pick file 2  to integer! pick file 3]
path: append copy dir file
print reduce [read path  size? path  type? query path]
print rename path append copy dir rejoin [%m- file]
change-dir dir
print read %./
write rejoin [%w- file] "two"
o: copy "" call/wait/output rejoin ["cat m-" file " w-" file] o
print o
print reduce [delete rejoin [%m- file]  delete rejoin [%w- file]]
change-dir %..
print delete dir
""", d)
    expect(out, ["5 7 56575 56574", "one 3 date", "true", "m-n\ufffd\ufffd.txt", "onetwo", "true true", "true"],
           "a name that is not UTF-8")
    if os.listdir(d.encode()):
        raise AssertionError(f"left behind: {os.listdir(d.encode())}")


@check
def system_text_that_is_not_utf8(d):
    """The current directory, the arguments and the environment are bytes:
    each byte of ill-formed UTF-8 there reads as a stand-in (U+DC00 + the
    byte) instead of stopping the start; mold shows it, the terminal gets
    U+FFFD. The script, named from that directory, leaves it current."""
    here = os.path.join(d.encode(), b"bad\xffdir")
    os.mkdir(here)
    with open(os.path.join(here, b"f"), "wb") as f:
        f.write(b"in")
    script = os.path.join(here, b"s.vyx")
    with open(script, "w") as f:
        f.write("""Vyx []
print mold get-current-dir
print mold system/options/path
print to-local-file/full %f
print mold read %f
print mold system/script/args
print mold get-env "VYX_BAD"
print mold select list-env "VYX_BAD"
""")
    env = dict(os.environb, VYX_BAD=b"a\xfeb", HOME=b"/tmp/\xff")
    p = subprocess.run([vyx.encode(), b"s.vyx", b"x\xffy"], cwd=here, env=env, capture_output=True, timeout=60)
    molded = d + "/bad^(DCFF)dir/"
    expect((p.returncode, p.stdout.decode("utf-8").splitlines()),
           (0, [f'"{molded}"', f'%"{molded}"', d + "/bad\ufffddir/f", '"in"',
                '"x^(DCFF)y"', '"a^(DCFE)b"', '"a^(DCFE)b"']), "ill-formed system text")


@check
def removed_current_directory(d):
    """A current directory that was removed is "./", never the root."""
    gone = os.path.join(d, "gone")
    os.mkdir(gone)
    p = subprocess.run(["sh", "-c", f'cd "{gone}" && rmdir "{gone}" && exec "{vyx}"'], capture_output=True,
                       input=b"print mold get-current-dir print to-local-file/full %a", timeout=60)
    expect(p.stdout.decode().splitlines()[-2:], ['"./"', "./a"], "a removed current directory")


@check
def browse_and_os_info(d):
    os.mkdir(os.path.join(d, "bin"))
    opener = os.path.join(d, "bin", "xdg-open")
    with open(opener, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s" "$1" > "{d}/opened.$$"\n')
    os.chmod(opener, 0o755)
    env = dict(os.environ, PATH=os.path.join(d, "bin") + ":" + os.environ["PATH"])
    out = run("""
browse http://example.com/a%20b
browse %"my file"
o: os-info
print type? o/arch
print o/arch
print o/version
print o/name
print o/build
""", d, env=env)
    # The two openers run detached, each writing a file of its own (two
    # writers of one file could interleave their bytes).
    seen = []
    for _ in range(200):
        names = [n for n in os.listdir(d) if n.startswith("opened.")]
        if len(names) >= 2:
            time.sleep(0.05)  # let both finish writing
            seen = [get(d, n).decode() for n in names]
            break
        time.sleep(0.05)
    expect(sorted(seen), ["http://example.com/a b", "my file"], "what browse handed over")
    machine = {"x86_64": "x86-64", "aarch64": "ARM64"}.get(platform.machine(), None)
    release = ".".join(platform.release().split("-")[0].split(".")[:3])
    name = "Linux"
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    name += " " + line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    expect(out[0], "word", "arch is a word")
    if machine:
        expect(out[1], machine, "arch")
    expect(out[2:], [release, name, "0"], "version, name, build")


@check
def clock_and_file_times(d):
    import datetime
    put(d, "f", b"x")
    os.utime(os.path.join(d, "f"), ns=(0, 1_700_000_000_123_456_789))
    env = dict(os.environ, TZ="Asia/Kolkata")
    out = run("""
print query %f
print now/zone
print now/utc/zone
print type? now/time/precise
print now/date
print now/weekday
print now/yearday
print now/year
print form try [now/year/month]
""", d, env=env)
    expect(out[0], "14-Nov-2023/22:13:20.123", "the modification time in UTC to the millisecond")
    expect(out[1:4], ["5:30:00", "0:00:00", "time"], "zones")
    today = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=5, minutes=30)))
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    expect(out[4:8], [f"{today.day}-{months[today.month - 1]}-{today.year}", str(today.isoweekday()),
                      str(today.timetuple().tm_yday), str(today.year)], "date fields in the zone")
    expect_errors(out[8:], ["Script Error: incompatible or invalid refinements"])


@check
def percent_encoding_against_urllib(d):
    import urllib.parse
    rng = random.Random(11)
    alphabet = "aZ09 -._~!#$&'()*+,/:;=?@[]%^\"<>{}|\\`éü€\u4e2d\U0001f600\t"
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(12))) for _ in range(200)]
    with open(os.path.join(d, "texts"), "w", encoding="utf-8") as f:
        f.write("\n".join(texts) + "\n")
    out = run("""
foreach t read/lines %texts [
    print mold to url! t
    print enhex t
    print enhex to file! t
    print dehex enhex t
]
""", d)
    want = []
    for t in texts:
        url_set = "!#$&'()*+,/:=?@"
        # A molded url escapes the parentheses too, which would end it when read back.
        want += [urllib.parse.quote(t, safe="!#$&'*+,/:=?@"), urllib.parse.quote(t, safe=""),
                 urllib.parse.quote(t, safe=url_set), t]
    expect(out, want, "mold of a url!, enhex and dehex against urllib.parse")


@check
def local_paths(d):
    out = run("""
print to-local-file %a/b
print to-local-file/full %a/b
print to-local-file/full %/x
""", d)
    expect(out, ["a/b", os.path.realpath(d) + "/a/b", "/x"], "to-local-file")


@check
def load_and_save_files(d):
    put(d, "s.txt", b"1 2")
    put(d, "one", "\ufeff\u00e9".encode())
    os.mkdir(os.path.join(d, "sub"))
    put(d, "sub/x", b"")
    out = run("""
print mold load %s.txt
print mold load %one
print mold load/part %no-such-file 0
print equal? load %sub/ read %sub/
save %w.vyx [a "é"]
save/all %all.vyx [1 2]
save/header %h.vyx [print 1] [Title: "h"]
print mold/flat load %h.vyx
save %u.VYXBIN [1 2]
print mold load %u.VYXBIN
print form try [load %no-such-file]
print form try [save %no-dir/x.txt 1]
print form try [load/as %s.txt 'vyxbin]
""", d)
    expect(out[:6], ["[1 2]", "é", "[]", "true", '[Vyx [Title: "h"] print 1]', "[1 2]"], "loaded")
    expect_errors(out, ["Access Error: cannot open: %no-such-file", "Access Error: cannot open: %no-dir/x.txt",
                        "Script Error: data not in correct format: %s.txt"])
    expect([get(d, n) for n in ("w.vyx", "all.vyx", "h.vyx")],
           ['a "é"'.encode(), b"1 2\n", b'Vyx [\n\tTitle: "h"\n]\n\nprint 1'], "saved bytes")
    expect(get(d, "u.VYXBIN")[:6], b"VYXBIN", "compact form")
    expect(os.path.exists(os.path.join(d, "no-dir")), False, "no directory made")


@check
def a_codec_put_into_the_registry(d):
    put(d, "b.tst", b"12345678")
    put(d, "B.TST", b"123")
    out = run(TST_CODEC + """
print mold save %a.tst 5
print mold load %a.tst
print mold load/as %b.tst none
print mold load %B.TST
print mold load/all %b.tst
own?: true
print mold save %c.tst 6
print mold save/as %d.txt 7 'tst
own?: false
print mold save/as none 8 'tst
""", d)
    expect(out, ["unset", "[got 5]", "[got 8]", "[got 3]", "[got 8]", "unset", "unset", '"tst 8"'], "results")
    expect([get(d, n) for n in ("a.tst", "c.tst", "d.txt")], [b"tst 5"] + [b"written by the codec"] * 2,
           "what the codec made")


def main():
    return check.run_all("vyx-files-")


if __name__ == "__main__":
    sys.exit(main())
