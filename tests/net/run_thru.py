#!/usr/bin/env python3
"""The download cache through the vyx executable: HOME is a temporary folder,
replies come from a local python3 http.server that counts its requests, and
a second script runs after the server is stopped, so only the cache can
answer it. hashlib.md5 is the oracle for the cache's file names.

usage: run_thru.py VYX
"""
import hashlib
import http.server
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import Checks, expect, fill_disk, run_script, small_disk  # noqa: E402

vyx = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
check = Checks()


def png_2x1():
    """A PNG of two RGB pixels, red then blue."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"\x00" + bytes([255, 0, 0, 0, 0, 255])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png_2x1()


class Server:
    """A server on 127.0.0.1 whose replies are (content type, body) by path;
    /count answers how many times each path was asked so far."""

    def __init__(self, replies):
        self.asked = {}
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                n = owner.asked[self.path] = owner.asked.get(self.path, 0) + 1
                kind, body = replies.get(self.path, ("text/plain", None))
                status = 200 if body is not None else 404
                if callable(body):
                    body = body(n)
                body = body if body is not None else b"not here"
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def env_for(d):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["HOME"] = d
    return env


def run(script, d):
    return [line for line in run_script(vyx, script, d, env_for(d)) if not line.startswith(("*** Where", "*** Near"))]


def cache_file(d, url):
    digits = hashlib.md5(url.encode()).hexdigest().upper()
    return os.path.join(os.path.realpath(d), ".vyx", "cache", digits[:2], digits)


@check
def cache_file_names(d):
    rng = random.Random(62)
    urls = ["http://example.com/", "http://example.com/A", "http://example.com/a"]
    for _ in range(40):
        path = "".join(rng.choice("abcXYZ019-._~/") for _ in range(rng.randint(0, 20)))
        urls.append(f"http://host{rng.randint(0, 99)}.test/{path}")
    out = run("""
print exists-thru? http://example.com/
print exists-thru? %script.vyx
print exists-thru? %missing
foreach u [""" + " ".join(urls) + """] [print path-thru u]
""", d)
    expect(out[:3], ["false", "true", "false"], "exists-thru?")
    expect(out[3:], [cache_file(d, u) for u in urls], "path-thru against hashlib.md5")
    expect(os.path.isdir(os.path.dirname(cache_file(d, urls[0]))), True, "the two folders made by exists-thru?")
    # A folder the program sets is taken as it is.
    os.mkdir(os.path.join(d, "mine"))
    out = run("system/options/thru-cache: %mine/ print path-thru http://example.com/", d)
    expect(out, ["mine/" + cache_file(d, urls[0])[-35:]], "a cache folder set by the program")


@check
def reading_through_the_cache(d):
    server = Server({"/page": ("text/plain", lambda n: b"page %d" % n),
                     "/bytes": ("application/octet-stream", bytes([0, 1, 254, 255]))})
    page, raw = server.base + "/page", server.base + "/bytes"
    try:
        out = run(f"""
print read-thru {page}
print read-thru {page}
print read-thru/update {page}
print mold read-thru/binary {raw}
""", d)
    finally:
        server.stop()
    expect(out, ["page 1", "page 1", "page 2", "#{0001FEFF}"], "read-thru")
    expect(server.asked, {"/page": 2, "/bytes": 1}, "requests")
    with open(cache_file(d, page), "rb") as f:
        expect(f.read(), b"page 2", "the file /update wrote")
    out = run(f"""
print read-thru {page}
print mold read-thru/binary {raw}
print mold read-thru/binary {page}
print form try [read-thru {server.base}/never]
print exists-thru? {server.base}/never
""", d)
    expect(out[:3], ["page 2", "#{0001FEFF}", "#{706167652032}"], "served from the cache with the server stopped")
    expect(out[3].startswith("*** Access Error"), True, "an error of read passes through: " + out[3])
    expect(out[4], "false", "a failed read leaves no file")


LOAD_SCRIPT = """
put system/codecs 'three make object! [
    title: "three" name: 'three mime-type: [application/x-three] suffixes: [%.three]
    encode: func [data where] [#{}]
    decode: func [data] [copy [3]]
]
print mold load-thru {base}/three
print mold load-thru {base}/text
print type? img: load-thru {base}/png
print [img/size img/1 img/2]
print do-thru {base}/script
print type? load-thru/as {base}/png-as 'png
print mold load-thru {base}/read
"""


@check
def loading_through_the_cache(d):
    server = Server({"/three": ("application/x-three; charset=utf-8", b"anything"),
                     "/text": ("text/plain", b"[3]"), "/png": ("image/png", PNG), "/png-as": ("image/png", PNG),
                     "/script": ("text/plain", b'Vyx [Title: "thru"] rejoin [system/script/header/Title 1 + 1]'), "/read": ("text/plain", b"[a b] 2")})
    base = server.base
    want = ["[3]", "[3]", "image", "2x1 255.0.0.0 0.0.255.0", "thru2", "image", "[[a b] 2]"]
    try:
        run(f"read-thru {base}/read", d)
        first = run(LOAD_SCRIPT.replace("{base}", base), d)
    finally:
        server.stop()
    expect(first, want, "loaded from the server")
    expect(max(server.asked.values()), 1, "each URL fetched once")
    with open(cache_file(d, base + "/png-as"), "rb") as f:
        expect(f.read(4), b"\x89PNG", "load-thru/as keeps the value in its format")
    with open(cache_file(d, base + "/three"), "rb") as f:
        expect(f.read(6), b"VYXBIN", "load-thru keeps the value in VYXBIN")
    expect(run(LOAD_SCRIPT.replace("{base}", base), d), want, "the same values from the cache with the server stopped")


@check
def page_list_program(d):
    """tests/net/page-list.vyx run twice: the second run asks nothing."""
    pages = {"/pages": ("text/plain", b"intro\nusage\nfaq\n")}
    for name, text in [("intro", "Vyx is small."), ("usage", "Run vyx with a script."), ("faq", "Ask away.")]:
        pages["/" + name] = ("text/plain", text.encode())
    server = Server(pages)
    program = os.path.join(here, "page-list.vyx")
    with open(os.path.join(here, "page-list.out"), encoding="utf-8") as f:
        want = f.read()
    try:
        outs = []
        for _ in range(2):
            p = subprocess.run([vyx, program, server.base + "/"], cwd=d, env=env_for(d), capture_output=True,
                               timeout=120)
            outs.append((p.returncode, p.stdout.decode("utf-8", "replace")))
    finally:
        server.stop()
    expect(outs, [(0, want), (0, want)], "page-list output, both runs")
    expect(server.asked, {path: 1 for path in pages}, "each page fetched once")


@check
def full_disk(d):
    """A cache on a nearly full disk: what cannot be written whole is not
    kept, and the next call fetches the URL again rather than serve a cut copy."""
    with small_disk(128) as disk:
        if disk is None:
            print("full_disk: skipped (a tmpfs can be mounted only as root)")
            return
        big = bytes(range(256)) * 240
        server = Server({"/big": ("application/octet-stream", big),
                         "/big.json": ("application/json", b'["' + b"0123456789" * 6000 + b'"]')})
        os.mkdir(os.path.join(disk, "cache"))
        fill_disk(disk, 30000)
        script = f"""
system/options/thru-cache: %{disk}/cache/
print length? read-thru/binary {server.base}/big
print length? load-thru {server.base}/big.json
print [exists-thru? {server.base}/big exists-thru? {server.base}/big.json]
"""
        try:
            outs = [run(script, d), run(script, d)]
        finally:
            server.stop()
        expect(outs, [["61440", "1", "false false"]] * 2, "read-thru and load-thru on a full disk")
        expect(server.asked, {"/big": 2, "/big.json": 2}, "each URL fetched again")
        left = [name for _, _, names in os.walk(os.path.join(disk, "cache")) for name in names]
        expect(left, [], "files left in the cache")


def main():
    return check.run_all("vyx-thru-")


if __name__ == "__main__":
    sys.exit(main())
