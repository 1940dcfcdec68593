"""The caller's end of a door's line: what kiv sends is fed to pyte, a
terminal emulator that is not ours, as the caller's terminal program would
show it; what the caller types goes back."""

import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time

from ptyscreen import PtyMaster, ScreenReader


class CallerLine(ScreenReader):
    """kiv runs with its standard input/output on one end of a socketpair."""

    def __init__(self, argv, cwd, columns=80, rows=25, stderr=subprocess.DEVNULL):
        self.start_screen(columns, rows)
        mine, theirs = socket.socketpair()
        # A new session without a controlling terminal: the sysop's screen
        # stays in memory, as it does for a BBS that runs doors detached.
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                        stderr=stderr, start_new_session=True)
        theirs.close()
        self.sock = mine

    def fileno(self):
        return self.sock.fileno()

    def read_some(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return b""
        try:
            return self.sock.recv(65536)
        except OSError:
            return b""

    def write(self, data):
        self.sock.sendall(data)

    def hang_up(self):
        self.sock.close()
        self.sock = None

    def run_peer(self, argv, cwd, timeout=60):
        """Runs a Zmodem program on the caller's end of the line, as a
        terminal program does when a transfer starts; (exit code, stderr)."""
        fd = self.fileno()
        peer = subprocess.run(argv, cwd=cwd, stdin=fd, stdout=fd, stderr=subprocess.PIPE,
                              timeout=timeout)
        return peer.returncode, peer.stderr.decode("latin-1", "replace")

    def pump(self, seconds=0.05):
        if self.sock is not None:
            super().pump(seconds)

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.sock is not None:
            self.sock.close()


class TcpCallerLine(CallerLine):
    """kiv runs with its standard input/output on a TCP connection of the
    loopback address, the accepted end, as a BBS hands a caller's socket to a
    door without setting any option on it; the caller holds the other end."""

    def __init__(self, argv, cwd, columns=80, rows=25):
        self.start_screen(columns, rows)
        with socket.create_server(("127.0.0.1", 0)) as listener:
            mine = socket.create_connection(listener.getsockname())
            theirs, _ = listener.accept()
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        theirs.close()
        self.sock = mine


class CallerBehindLink(CallerLine):
    """kiv on the sending end of a zlink relay (so the relay's TO_RECEIVER is
    the way from the door to the caller), the caller's screen on the other."""

    def __init__(self, argv, cwd, link):
        self.start_screen(80, 25)
        (door, _), (caller, _), _ = link.open()
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=door, stdout=door,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(door)
        self.sock = socket.socket(fileno=caller)
        self.link = link
        start = time.monotonic()
        link.start(lambda: time.monotonic() - start)

    def close(self):
        super().close()
        self.link.stop()


class ErrorOutputKept:
    """For a CallerLine: kiv's standard error goes to self.stderr, a
    temporary file made by keep_error_output(), read by error_output()."""

    def keep_error_output(self):
        self.stderr = tempfile.TemporaryFile()
        return self.stderr

    def error_output(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("latin-1")

    def close(self):
        super().close()
        self.stderr.close()


class CallerPty(PtyMaster, CallerLine):
    """kiv drives a serial device itself; the device is a pseudo-terminal's
    slave and the caller sits on its master."""

    def __init__(self, argv, cwd, columns=80, rows=25):
        self.start_screen(columns, rows)
        self.master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        self._slave = slave  # held open until kiv has opened the device
        self._argv, self._cwd = argv, cwd
        self.process = None
        self.sock = self

    def start(self):
        self.process = subprocess.Popen(self._argv, cwd=self._cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)

    def fileno(self):
        return self.master

    def hang_up(self):
        os.close(self.master)
        os.close(self._slave)
        self.sock = None

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.sock is not None:
            os.close(self.master)
            os.close(self._slave)
            self.sock = None


class CallerOnTerminal(PtyMaster, CallerLine):
    """kiv's standard input/output is a pseudo-terminal's slave, as a BBS that
    runs its stdio doors on one leaves it; the caller's terminal sits on the
    master and sets the window's size there. kiv has no controlling
    terminal, so the sysop's screen stays in memory, unless `controlling`
    makes the slave that too (a BBS that runs the door on the caller's own
    pseudo-terminal)."""

    def __init__(self, argv, cwd, columns=80, rows=25, controlling=False, env=None):
        self.start_screen(columns, rows)
        self.master, slave = pty.openpty()
        self.resize(columns, rows)
        take_it = (lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0)) if controlling else None
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave,
                                        stderr=subprocess.DEVNULL, start_new_session=True,
                                        env=env, preexec_fn=take_it)
        os.close(slave)
        self.sock = self

    def resize(self, columns, rows):
        """The caller's window changes size: the emulator's and the slave's."""
        self.screen.resize(rows, columns)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def fileno(self):
        return self.master

    def hang_up(self):
        os.close(self.master)
        self.sock = None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.sock is not None:
            os.close(self.master)
            self.sock = None


class SysopScreen(PtyMaster, ScreenReader):
    """The sysop's terminal: the master end of kiv's controlling terminal."""

    def __init__(self, master, columns=80, rows=25):
        self.start_screen(columns, rows)
        self.master = master


class CallerWithSysop(CallerLine):
    """A remote call as a BBS runs it with the sysop at the machine: the caller
    on a socketpair, and a pseudo-terminal as kiv's controlling terminal,
    which kiv takes for the sysop's screen and keyboard. buffer: the
    socketpair's buffer sizes, when not the system's."""

    def __init__(self, argv, cwd, columns=80, rows=25, buffer=None):
        self.start_screen(columns, rows)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        mine, theirs = socket.socketpair()
        for end in (mine, theirs) if buffer else ():
            end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, buffer)
            end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
        environment = dict(os.environ, TERM="xterm", LINES=str(rows), COLUMNS=str(columns))
        self.process = subprocess.Popen(
            argv, cwd=cwd, stdin=theirs, stdout=theirs, stderr=subprocess.DEVNULL,
            env=environment, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0))
        theirs.close()
        os.close(slave)
        self.sock = mine
        self.sysop = SysopScreen(master, columns, rows)

    def pump(self, seconds=0.05):
        # The sysop's terminal is read as well, so that kiv never waits on it.
        self.sysop.pump(0.01)
        super().pump(seconds)

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        os.close(self.sysop.master)
        if self.sock is not None:
            self.sock.close()


def download_with_rz(test, caller, door_path, name, payload):
    """The caller downloads payload, put in user 1's folder as name, with
    SZ; lrzsz's rz receives it on the caller's end of the line (anything
    with run_peer). Checks it came across byte for byte."""
    with open(os.path.join(door_path, "users", "1", name), "wb") as f:
        f.write(payload)
    caller.type("sz %s\r" % name)
    test.assertTrue(caller.wait_for(lambda s: b"rz\r" in s.raw), caller.raw[-200:])
    downloads = tempfile.mkdtemp(prefix="kive2e.rz.")
    test.addCleanup(shutil.rmtree, downloads, True)
    code, stderr = caller.run_peer(["rz", "-q"], downloads)
    test.assertEqual(code, 0, stderr)
    with open(os.path.join(downloads, name), "rb") as f:
        # Not assertEqual: a megabyte of difference is no message.
        test.assertTrue(f.read() == payload, f"{name} arrived changed")
