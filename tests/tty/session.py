"""A vyx console inside a detached tmux session of a fixed size, driven as a
person would: keys sent, the screen read back."""
import os
import shutil
import subprocess
import tempfile
import time

# CI runs without a terminal of its own; tmux still wants to know the type.
ENV = dict(os.environ)
ENV.setdefault("TERM", "xterm")

# Under the collector's stress run every allocation collects and checks the
# heap: a step that takes milliseconds may take seconds, so every bound on
# waiting is that much longer.
STRESSED = bool(os.environ.get("VYX_GC_STRESS"))
PATIENCE = 4 if STRESSED else 1


class Session:
    """Each session has a tmux server of its own, its socket in a scratch
    directory: checks run side by side, and one whose server ends as its last
    session closes must not take another's down with it."""

    def __init__(self, name, command, width, height):
        self.name = f"vyx-{name}-{os.getpid()}"
        self.dir = tempfile.mkdtemp(prefix="vyx-tty-")
        self.socket = os.path.join(self.dir, "tmux")
        self.tmux("new-session", "-d", "-s", self.name, "-x", str(width), "-y", str(height), command)

    def tmux(self, *args, check=True):
        p = subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True, env=ENV)
        if check and p.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: status {p.returncode}: {p.stderr.strip()}")
        return p.stdout

    def screen(self):
        """The visible lines, trailing spaces and empty lines dropped."""
        lines = [line.rstrip() for line in self.tmux("capture-pane", "-t", self.name, "-p").split("\n")]
        return [line for line in lines if line]

    def rows(self, escapes=False):
        """Every row of the pane, trailing spaces dropped (with `escapes`, the
        rows as capture-pane -e gives them, colours and all)."""
        args = ["capture-pane", "-t", self.name, "-p"] + (["-e"] if escapes else [])
        return [line.rstrip() for line in self.tmux(*args).split("\n")]

    def cursor(self):
        """The cursor as (column, row), both from 0."""
        x, y = self.tmux("display-message", "-p", "-t", self.name, "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def wait_for(self, test, timeout=60):
        """Waits until test(screen) holds; answers whether it did. The bound is
        generous: a sanitized, stressed build on a busy machine starts slowly."""
        end = time.time() + timeout * PATIENCE
        while time.time() < end:
            if test(self.screen()):
                return True
            time.sleep(0.05)
        return False

    def type_line(self, text):
        self.tmux("send-keys", "-t", self.name, "-l", text)
        self.tmux("send-keys", "-t", self.name, "Enter")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", self.name, *keys)

    def mouse(self, code, x, y, release=False):
        """An SGR mouse report for the 0-based cell x, y: code 0 is a left
        press (or release), 32 a move with it held, 35 a move with no button."""
        self.tmux("send-keys", "-t", self.name, "-l", f"\x1b[<{code};{x + 1};{y + 1}{'m' if release else 'M'}")

    def history(self):
        """Every line the pane has shown, scrolled off or not, trailing spaces dropped."""
        return [line.rstrip() for line in self.tmux("capture-pane", "-t", self.name, "-p", "-S", "-").split("\n")]

    def resize(self, width, height):
        """Resizes the window and waits until its pane has the new size (tmux
        applies it to the terminal as it gets to it)."""
        self.tmux("resize-window", "-t", self.name, "-x", str(width), "-y", str(height))
        want = f"{width} {height}"
        end = time.time() + 60
        while time.time() < end:
            if self.tmux("display-message", "-p", "-t", self.name, "#{pane_width} #{pane_height}").strip() == want:
                break
            time.sleep(0.05)
        time.sleep(0.2)

    def close(self):
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


class Failures(list):
    """A check's failures, with the comparisons and waits its scenes share."""

    def check(self, what, got, want):
        if got != want:
            self.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")

    def shown(self, s, what, test, timeout=30):
        """Waits until test(rows) holds; a failure names what was awaited."""
        if s.wait_for(lambda _: test(s.rows()), timeout=timeout):
            return True
        self.append(f"{what}: the pane shows {s.screen()!r}")
        return False


def script_session(name, vyx, path, width=80, height=24):
    """A session running a script, which then writes its status as EXIT=n."""
    return Session(name, f"{vyx} {path}; echo EXIT=$?; sleep 60", width, height)


def has(text):
    return lambda rows: any(text in row for row in rows)


def exit_line(s):
    """The EXIT=n line once the script has ended (empty if it does not)."""
    s.wait_for(lambda lines: any(line.startswith("EXIT=") for line in lines), timeout=30)
    return [line for line in s.screen() if line.startswith("EXIT=")]


def report(failures):
    for f in failures:
        print(f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


class Scratch:
    """A scratch folder for a check's scripts and the logs their actors write:
    each word of `words` in a script's body is replaced by its text, then
    LOG names the script's log."""

    def __init__(self, prefix, words=None):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.words = words or {}

    def script(self, name, body):
        for word, text in self.words.items():
            body = body.replace(word, text)
        body = body.replace("LOG", f"%{self.dir}/{name}.log")
        path = os.path.join(self.dir, name + ".vyx")
        with open(path, "w", encoding="utf-8") as f:
            f.write("Vyx []\n" + body)
        return path

    def log(self, name):
        """The words the script's actors wrote to its log so far."""
        try:
            with open(os.path.join(self.dir, name + ".log"), encoding="utf-8") as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def await_log(self, name, want, shape=None, timeout=20):
        """Waits until the log's words, passed through shape when given, are
        want; answers them as last read."""
        end = time.time() + timeout * PATIENCE
        while True:
            got = self.log(name)
            if shape:
                got = shape(got)
            if got == want or time.time() >= end:
                return got
            time.sleep(0.1)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def once(words):
    """The words with runs of one focus report made one: a focus change may be
    reported more than once in a row. Words with a "-" (an actor's runs) are all kept."""
    return [w for i, w in enumerate(words) if i == 0 or w != words[i - 1] or "-" in w]
