"""Runs a program in a pseudo-terminal and reads its screen through pyte,
a terminal emulator that is not ours, as a sysop's terminal would show it."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

import pyte

RIP_QUERY = b"\x1b[!"


def wake_ups_per_second(pid, seconds):
    """How often a process wakes from its sleeps over some seconds: each
    wake-up follows one voluntary context switch."""
    def sleeps():
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])

    before, started = sleeps(), time.monotonic()
    time.sleep(seconds)
    return (sleeps() - before) / (time.monotonic() - started)


def cpu_seconds(pid, seconds):
    """The processor time a process uses over some seconds of the wall clock."""
    def used():
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    before = used()
    time.sleep(seconds)
    return used() - before


class ScreenReader:
    """What a terminal shows, read through pyte; subclasses say where the
    bytes come from (read_some) and where the keys go (write)."""

    def start_screen(self, columns, rows):
        """An empty screen of the given size fed by nothing yet. It answers
        the cursor-position request (ESC[6n) at once, as terminal programs
        do, unless answers_requests is set false; with rip_answer set it
        answers the RIPscrip query (ESC[!) first, as a RIP terminal does."""
        self.screen = pyte.Screen(columns, rows)
        self.screen.write_process_input = self.answer_request
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.answers_requests = True
        self.rip_answer = None

    def answer_request(self, text):
        if self.answers_requests:
            try:
                self.write(text.encode("latin-1"))
            except OSError:
                pass  # the program has gone; nobody reads the answer

    def read_some(self, timeout):
        raise NotImplementedError

    def write(self, data):
        raise NotImplementedError

    def type(self, keys):
        """Keys as a str (sent as Latin-1) or as bytes."""
        self.write(keys.encode("latin-1") if isinstance(keys, str) else keys)

    def pump(self, seconds=0.05):
        """Feeds what the program sent within the given time to the emulator."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            data = self.read_some(left)
            if not data:
                return
            self.raw += data
            if self.rip_answer is not None and RIP_QUERY in data:
                self.write(self.rip_answer)
            self.stream.feed(data)

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.05)
            if predicate(self):
                return True
        return False

    def wait_for_text(self, text, timeout=10.0):
        return self.wait_for(lambda s: text in s.text(), timeout)

    def row(self, y):
        """Row y (1-based) as text."""
        return self.screen.display[y - 1]

    def text(self):
        return "\n".join(self.screen.display)

    def cell(self, x, y):
        """The pyte character at column x, row y (1-based)."""
        return self.screen.buffer[y - 1][x - 1]

    def find(self, text):
        """(column, row) 1-based of the first occurrence of text, or None."""
        for y, line in enumerate(self.screen.display, start=1):
            x = line.find(text)
            if x >= 0:
                return x + 1, y
        return None


class PtyMaster:
    """Reads and writes the master end of a pseudo-terminal (self.master);
    a read that fails, as once the slave side is closed, reads nothing."""

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return b""
        try:
            return os.read(self.master, 65536)
        except OSError:
            return b""

    def write(self, data):
        os.write(self.master, data)


class PtyScreen(PtyMaster, ScreenReader):
    """argv with the pseudo-terminal as its standard input, output and error
    and its controlling terminal; stdin, when given, replaces the input, and
    preexec, when given, runs in the child before argv (limits, signals)."""

    def __init__(self, argv, cwd, columns=80, rows=25, env=None, stdin=None, preexec=None):
        self.start_screen(columns, rows)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        environment = dict(os.environ)
        environment.update({"TERM": "xterm", "LINES": str(rows),
                            "COLUMNS": str(columns)})
        environment.update(env or {})
        self.process = subprocess.Popen(
            argv, cwd=cwd, stdin=slave if stdin is None else stdin, stdout=slave, stderr=slave,
            env=environment, start_new_session=True,
            preexec_fn=lambda: (fcntl.ioctl(1, termios.TIOCSCTTY, 0), preexec and preexec()))
        os.close(slave)
        self.master = master

    def wait_exit(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.05)
            code = self.process.poll()
            if code is not None:
                self.pump(0.1)
                return code
        return None

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        try:
            os.close(self.master)
        except OSError:
            pass
