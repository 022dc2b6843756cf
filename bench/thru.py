#!/usr/bin/env python3
"""Times a read-thru/binary hit of a 10 MB file in the download cache
against read/binary of the same cache file: the difference is the cache's
own cost (the digest of the URL, the folder checks), also timed alone
through path-thru. The file comes once
from a local python3 HTTP server; HOME is a temporary folder. Both reads
are timed inside one process, interleaved, best of several rounds.

usage: thru.py VYX [ROUNDS]
"""
import http.server
import os
import random
import subprocess
import sys
import tempfile
import threading

MB = 1_000_000


def main():
    vyx = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    body = random.Random(3).randbytes(10 * MB)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/big"
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    with tempfile.TemporaryDirectory(prefix="vyx-bench-thru-") as d:
        env["HOME"] = d
        script = os.path.join(d, "bench.vyx")
        with open(script, "w") as f:
            f.write(f"""Vyx []
url: {url}
file: path-thru url
unless 10000000 = length? read-thru/binary url [print "short read" quit-return 1]
hit: plain: none
loop {rounds} [
    t: to float! dt [read-thru/binary url]
    hit: either hit [min hit t] [t]
    t: to float! dt [read/binary file]
    plain: either plain [min plain t] [t]
]
; What the hit adds to the read, alone: naming the cache file.
naming: (to float! dt [loop 1000 [path-thru url]]) / 1000
print [hit plain naming]
""")
        try:
            out = subprocess.run([vyx, script], cwd=d, env=env, check=True, capture_output=True,
                                 text=True).stdout.split()
        finally:
            server.shutdown()
    hit, plain, naming = float(out[0]), float(out[1]), float(out[2])
    print(f"read-thru/binary hit, 10 MB: {hit * 1e3:.2f} ms; read/binary of the cache file: {plain * 1e3:.2f} ms; "
          f"the cache's cost {(hit - plain) / plain * 100:+.1f}% (path-thru alone: {naming * 1e6:.1f} us, "
          f"{naming / plain * 100:.2f}% of the read)")


if __name__ == "__main__":
    main()
