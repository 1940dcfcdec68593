"""A BBS of today starts kiv with DOOR32.SYS: the caller on kiv's standard
input/output (the handle on line 2 is -1, or a descriptor that is not open),
or on the descriptor line 2 names, which must be a terminal for comm type 1
and a connected stream socket for comm type 2; the sysop's screen on kiv's
controlling terminal. The screens are pyte."""

import errno
import fcntl
import os
import pty
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerWithSysop, SysopScreen  # noqa: E402
from doordir import DoorDirectory, dos_lines  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

PROMPT = "1\\>"


class Door32Session(unittest.TestCase):
    def start(self, drop_file, config):
        door = DoorDirectory("door32.sys", [], config)
        door.write("door32.sys", drop_file)
        self.addCleanup(door.remove)
        caller = CallerWithSysop([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        caller.pump(0.5)  # the status line is drawn after the prompt
        return door, caller

    def status_line(self, caller):
        return caller.sysop.row(25)

    def run_to_exit(self, door, caller, logged_name):
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)
        self.assertIn("User Name : " + logged_name, door.read("kiv.log").decode("latin-1"))

    def test_telnet_comm_type_on_standard_io_without_a_time_limit(self):
        drop = b"".join(line + b"\r\n" for line in [
            b"2", b"-1", b"38400", b"Mystic BBS 1.12 A48", b"17", b"Mary Jones", b"Lady M",
            b"100", b"-1", b"1", b"1"])
        door, c = self.start(drop, ["FOSSIL", "BBSTYPE DOOR32", "MAXTIME 50"])
        self.assertIn('Type "?" for help', c.text())
        status = self.status_line(c)
        self.assertTrue(status.startswith("MARY JONES "), status)
        self.assertRegex(status.rstrip(), r" (49:[0-5][0-9]|50:00)$")  # MAXTIME, as no limit came
        self.assertIn(b"No time limit from the BBS: MAXTIME gives 50 minutes", c.sysop.raw)
        self.assertNotIn(b"No time limit", c.raw)  # the sysop's screen only
        self.run_to_exit(door, c, "MARY JONES")

    def test_alias_lf_line_ends_blanks_and_lines_10_and_11_left_out(self):
        # Line 2 names a descriptor that is not open in kiv: standard input/output.
        drop = b"2 \n9 \n115200 \nENiGMA 0.0.14 \n5 \n \nDark Knight \n100 \n30 \n"
        door, c = self.start(drop, ["FOSSIL", "BBSTYPE DOOR32"])
        status = self.status_line(c)
        self.assertTrue(status.startswith("DARK KNIGHT "), status)
        self.assertRegex(status.rstrip(), r" (29:[0-5][0-9]|30:00)$")
        self.assertNotIn(b"No time limit", c.sysop.raw)
        # Line 10 left out: an ANSI caller, so the prompt comes in colour.
        x, y = c.find(PROMPT)
        self.assertEqual(c.cell(x, y).fg, "cyan")
        self.run_to_exit(door, c, "DARK KNIGHT")


def terminal():
    """A pseudo-terminal of 80x25: (master, slave)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return master, slave


def readable(fd):
    return bool(select.select([fd], [], [], 0)[0])


def waiting(fd):
    """What can be read from fd now: nothing at an end of file."""
    return os.read(fd, 65536) if readable(fd) else b""


class HandedOverDescriptor(unittest.TestCase):
    """kiv started by a BBS that hands the caller over on a descriptor named
    in DOOR32.SYS: the descriptor inherited, standard input/output on a
    socketpair nobody types on, the sysop's terminal a pseudo-terminal."""

    def start(self, comm_type, fd):
        door = DoorDirectory("door32.sys", [], ["FOSSIL", "BBSTYPE DOOR32"])
        self.addCleanup(door.remove)
        door.write("door32.sys", dos_lines([str(comm_type), str(fd), "38400", "BBS", "5",
                                            "Ann Other", "ann", "100", "30", "1", "1"]))
        master, slave = terminal()
        self.sysop = SysopScreen(master)
        self.addCleanup(os.close, master)
        self.stdio, theirs = socket.socketpair()
        self.addCleanup(self.stdio.close)
        self.stderr = tempfile.TemporaryFile()
        self.addCleanup(self.stderr.close)
        env = dict(os.environ, TERM="xterm", LINES="25", COLUMNS="80")
        self.process = subprocess.Popen(
            [KIV], cwd=door.path, stdin=theirs, stdout=theirs, stderr=self.stderr, env=env,
            pass_fds=(fd,), start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(slave, termios.TIOCSCTTY, 0))
        self.addCleanup(self.stop)
        theirs.close()
        os.close(slave)
        return door

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def wait_exit(self, timeout=15):
        """kiv's exit code, the sysop's screen read meanwhile; None if it runs on."""
        self.sysop.wait_for(lambda s: self.process.poll() is not None, timeout)
        self.sysop.pump(0.1)
        return self.process.poll()

    def error_output(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("latin-1")

    def test_a_descriptor_that_is_not_the_callers_line_ends_the_door_with_a_message(self):
        """Every kind of handle that can be no caller's line, named for the
        line type it is not: kiv ends at once with the errno of what is
        wrong, says why on standard error and the sysop's screen, and has
        written nothing anywhere (before, a file took the start-up and the
        door ended "carrier lost", exit 0; /dev/zero took a core for ever)."""
        scratch = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, scratch, True)
        path = os.path.join(scratch, "handle")

        def regular_file():
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC)
            return fd, lambda: self.assertEqual(os.path.getsize(path), 0)

        def read_only_file():
            open(path, "wb").close()
            return os.open(path, os.O_RDONLY), None

        def pipe_end(which):
            ends = os.pipe()
            other = ends[1 - which]
            self.addCleanup(os.close, other)
            return ends[which], (lambda: self.assertFalse(readable(other))) if which else None

        def sock(family, kind, listening=False):
            s = socket.socket(family, kind)
            self.addCleanup(s.close)
            if listening:
                s.bind(("127.0.0.1", 0))
                s.listen(1)
            return os.dup(s.fileno()), None

        def terminal_slave():
            master, slave = terminal()
            self.addCleanup(os.close, master)
            return slave, lambda: self.assertFalse(readable(master))

        def socket_end():
            mine, theirs = socket.socketpair()
            self.addCleanup(mine.close)
            fd = os.dup(theirs.fileno())
            theirs.close()
            return fd, lambda: self.assertFalse(readable(mine))

        socket_wanted, terminal_wanted = "a connected stream socket", "a terminal"
        cases = [  # (what, comm type, handle, exit code, what kiv says it is)
            ("a regular file", 2, regular_file, errno.ENOTSOCK, "a regular file"),
            ("a read-only file", 2, read_only_file, errno.ENOTSOCK, "a regular file"),
            ("a directory", 2, lambda: (os.open(scratch, os.O_RDONLY | os.O_DIRECTORY), None),
             errno.ENOTSOCK, "a directory"),
            ("a pipe's read end", 2, lambda: pipe_end(0), errno.ENOTSOCK, "a pipe"),
            ("a pipe's write end", 2, lambda: pipe_end(1), errno.ENOTSOCK, "a pipe"),
            ("/dev/null", 2, lambda: (os.open("/dev/null", os.O_RDWR), None), errno.ENOTSOCK,
             "a character device"),
            ("/dev/zero", 1, lambda: (os.open("/dev/zero", os.O_RDWR), None), errno.ENOTTY,
             "a character device"),
            ("a listening socket", 2, lambda: sock(socket.AF_INET, socket.SOCK_STREAM, True),
             errno.ENOTCONN, "a listening socket"),
            ("an unconnected socket", 2, lambda: sock(socket.AF_INET, socket.SOCK_STREAM),
             errno.ENOTCONN, "a socket with no peer"),
            ("a UDP socket", 2, lambda: sock(socket.AF_INET, socket.SOCK_DGRAM), errno.EPROTOTYPE,
             "a socket that is no stream (datagram or packet)"),
            ("a terminal for comm type 2", 2, terminal_slave, errno.ENOTSOCK, "a terminal"),
            ("a socket for comm type 1", 1, socket_end, errno.ENOTTY, socket_wanted),
            ("a pipe for comm type 1", 1, lambda: pipe_end(1), errno.ENOTTY, "a pipe"),
        ]
        for what, comm_type, make, code, kind in cases:
            with self.subTest(what):
                fd, untouched = make()
                self.addCleanup(os.close, fd)
                self.start(comm_type, fd)
                wanted = socket_wanted if comm_type == 2 else terminal_wanted
                message = (f"The caller's descriptor {fd} (DOOR32.SYS comm type {comm_type}) is "
                           f"{kind}; it must be {wanted}")
                self.assertEqual(self.wait_exit(), code, self.error_output())
                self.assertEqual(self.error_output(), "kiv: " + message + "\n")
                self.assertIn(message, "".join(self.sysop.screen.display))  # wrapped or not
                self.assertEqual(waiting(self.stdio.fileno()), b"")  # nothing for standard output
                if untouched:
                    untouched()

    def test_a_terminal_for_comm_type_1_is_the_callers_line(self):
        master, slave = terminal()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.start(1, slave)
        caller = SysopScreen(master)  # the caller's terminal on the master side
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        caller.type("exit\r")
        self.assertEqual(self.wait_exit(), 0, self.error_output())
        self.assertEqual(self.error_output(), "kiv: session ended: the caller left with EXIT\n")


if __name__ == "__main__":
    unittest.main()
