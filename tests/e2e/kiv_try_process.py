"""kiv-try running as a sysop starts it, its output read line by line as it
comes and the port it listens on taken from its "listening on" line; and a
command run as a socket-activated systemd service."""

import re
import socket
import subprocess
import threading
import time

LISTENING = re.compile(r"listening on (\S+) port (\d+)")


class KivTryProcess:
    def __init__(self, argv, cwd=None, start_timeout=20.0):
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.lines = []
        self._changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        found = self.wait_for_line(LISTENING, start_timeout)
        if found is None:
            self.close()
            raise AssertionError("kiv-try did not listen:\n" + self.output())
        self.address, self.port = found.group(1), int(found.group(2))

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()

    def wait_for_line(self, pattern, timeout=10.0):
        """The match of the first output line that matches; None in time."""
        pattern = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines:
                    found = pattern.search(line)
                    if found:
                        return found
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def output(self):
        with self._changed:
            return "\n".join(self.lines)

    def stop(self, timeout=15.0):
        """SIGTERM; the exit code, None if it runs on."""
        self.process.terminate()
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SocketActivated:
    """A command started as a systemd socket unit with Accept=yes starts its
    service: one process a connection to 127.0.0.1:port, the connection its
    standard input and output (systemd-socket-activate --inetd). Its standard
    error, the service's journal, goes to the file named journal."""

    def __init__(self, argv, journal):
        self.port = free_port()
        self.journal = journal
        with open(journal, "wb") as f:
            self.process = subprocess.Popen(
                ["systemd-socket-activate", "--inetd", "--accept",
                 "--listen", "127.0.0.1:%d" % self.port] + list(argv),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=f)
        if not self._listening(10.0):
            self.close()
            raise AssertionError("systemd-socket-activate did not listen:\n" + self.messages())

    def _listening(self, timeout):
        """Whether the port is in the kernel's table of listening sockets."""
        wanted = ":%04X 00000000:0000 0A" % self.port
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open("/proc/net/tcp") as f:
                if any(wanted in line for line in f):
                    return True
            time.sleep(0.05)
        return False

    def messages(self):
        with open(self.journal, errors="replace") as f:
            return f.read()

    def close(self):
        self.process.terminate()
        self.process.wait()
