"""A BBS starts kiv for a caller with files that are not quite right: a
control file as sysops' editors leave it, a drop file that says "local" or
names nobody, a caller who typed ahead, and the set-up mistakes a new sysop
makes, each of which kiv names on standard error and in kiv.log. The
caller's screen is pyte; so is the sysop's when the door runs in the
sysop's terminal."""

import errno
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, CallerOnTerminal, ErrorOutputKept, download_with_rz  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory, dos_lines  # noqa: E402
from ptyscreen import PtyMaster, PtyScreen, ScreenReader, cpu_seconds  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

PROMPT = "1\\>"


def door_sys(**changes):
    """DOOR.SYS with some of its lines (numbered from 1) replaced."""
    lines = list(DOOR_SYS)
    for number, text in changes.items():
        lines[int(number[1:]) - 1] = text
    return lines


def controlling_terminal(fd):
    """For preexec_fn: makes fd the new session's controlling terminal."""
    return lambda: fcntl.ioctl(fd, termios.TIOCSCTTY, 0)


class SocketCaller(ErrorOutputKept, CallerLine):
    """kiv on a socketpair, as CallerLine, with its standard error kept and
    what the caller typed before the door started already in the socket.
    With sysop_pty the door's controlling terminal is a pseudo-terminal,
    whose screen is self.sysop."""

    def __init__(self, cwd, typed_ahead=b"", sysop_pty=False, prefix=()):
        self.start_screen(80, 25)
        mine, theirs = socket.socketpair()
        mine.sendall(typed_ahead)
        self.sysop = None
        preexec, pass_fds, slave = None, (), None
        if sysop_pty:
            self.sysop = SysopScreen()
            slave = self.sysop.slave
            preexec, pass_fds = controlling_terminal(slave), (slave,)
        env = dict(os.environ, TERM="xterm", LINES="25", COLUMNS="80")
        self.process = subprocess.Popen(list(prefix) + [KIV], cwd=cwd, stdin=theirs, stdout=theirs,
                                        stderr=self.keep_error_output(), start_new_session=True, env=env,
                                        pass_fds=pass_fds, preexec_fn=preexec)
        theirs.close()
        if slave is not None:
            os.close(slave)
        self.sock = mine

    def close(self):
        super().close()
        if self.sysop is not None:
            os.close(self.sysop.master)


class SysopScreen(PtyMaster, ScreenReader):
    """The sysop's terminal: the master end of a pseudo-terminal."""

    def __init__(self):
        self.start_screen(80, 25)
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))


def PtyCaller(cwd):
    """A BBS that runs the door on the caller's pseudo-terminal: it is kiv's
    standard input and output and its controlling terminal."""
    return CallerOnTerminal([KIV], cwd, controlling=True,
                            env=dict(os.environ, TERM="xterm", LINES="25", COLUMNS="80"))


class StartupFaults(unittest.TestCase):
    def door(self, config, drop_name="DOOR.SYS", drop_lines=DOOR_SYS):
        """config: a list of lines (written with CR LF) or the file's bytes."""
        door = DoorDirectory(drop_name, drop_lines, [])
        self.addCleanup(door.remove)
        door.write("kiv.cfg", config if isinstance(config, bytes) else dos_lines(config))
        return door

    def socket_caller(self, door, **options):
        caller = SocketCaller(door.path, **options)
        self.addCleanup(caller.close)
        return caller

    def pty_caller(self, door):
        caller = PtyCaller(door.path)
        self.addCleanup(caller.close)
        return caller

    def assert_session_runs(self, caller):
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

    def test_control_files_as_editors_leave_them_select_the_drop_file(self):
        cases = {
            "byte-order mark": b"\xef\xbb\xbfBBSTYPE DOORSYS\r\nFOSSIL\r\n",
            "CR line ends": b"FOSSIL\rBBSTYPE DOORSYS\rMAXTIME 60\r",
            "tabs": b"FOSSIL\r\nBBSTYPE\tDOORSYS\r\nMAXTIME\t60\t\r\n",
        }
        for what, config in cases.items():
            with self.subTest(what):
                door = self.door(config)
                self.assert_session_runs(self.socket_caller(door))

    def test_padded_numbers_in_the_drop_file_leave_the_caller_their_time(self):
        door = self.door(["FOSSIL", "BBSTYPE DOORSYS"], drop_lines=door_sys(l1="COM1: ", l19="45 "))
        caller = self.socket_caller(door)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        caller.pump(1.0)
        self.assertIsNone(caller.process.poll(), caller.text())  # not cut off at once
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

    def test_fossil_without_a_bbs_type_is_refused_at_start(self):
        for config in (["FOSSIL"], ["XFOSSIL", "BBSTYP DOORSYS"]):
            with self.subTest(config):
                caller = self.socket_caller(self.door(config))
                self.assertEqual(caller.wait_exit(15), errno.EINVAL)
                self.assertIn("kiv: kiv.cfg names FOSSIL but no BBSTYPE", caller.error_output())
                caller.pump(0.2)
                self.assertNotIn("Local Logon", caller.text())

    def test_the_name_question_never_reaches_a_callers_terminal(self):
        caller = self.pty_caller(self.door(["FOSSIL"]))
        self.assertEqual(caller.wait_exit(15), errno.EINVAL)
        caller.pump(0.2)
        self.assertNotIn("Please enter your name", caller.text())

    def test_the_sysop_sees_the_lines_that_name_no_keyword(self):
        door = self.door(["FOSSIL", "BBSTYPE DOORSYS", "COLOUR", "MAXTIME 60"])
        caller = self.socket_caller(door, sysop_pty=True)
        sysop = caller.sysop
        self.assertTrue(sysop.wait_for_text("Control file line 3 names no keyword: COLOUR",
                                            timeout=15), sysop.text())
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        self.assertNotIn("COLOUR", caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

    def test_a_drop_file_that_says_local_still_serves_the_caller(self):
        for config in (["FOSSIL", "BBSTYPE DOORSYS"], ["XFOSSIL", "BBSTYPE DOORSYS"]):
            with self.subTest(config):
                door = self.door(config, drop_lines=door_sys(l1="COM0:"))
                self.assert_session_runs(self.socket_caller(door))

    def test_a_local_drop_file_on_a_callers_terminal_is_no_sysop_console(self):
        door = self.door(["FOSSIL", "BBSTYPE DOORSYS"], drop_lines=door_sys(l1="COM0:"))
        caller = self.pty_caller(door)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        self.assertIn(b"\x1b[!", caller.raw)  # asked for RIP as a remote caller
        # The status row with the caller's name and time is the sysop's.
        self.assertNotIn("JOE CALLER", caller.row(25))
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

    def test_a_drop_file_that_says_local_in_the_sysops_terminal(self):
        # kiv started by hand in a terminal, which is its controlling terminal:
        # the drop file turns the first (remote) front into the local one.
        for config in (["BBSTYPE DOORSYS"], ["FOSSIL", "BBSTYPE DOORSYS"]):
            with self.subTest(config):
                door = self.door(config, drop_lines=door_sys(l1="COM0:"))
                sysop = PtyScreen([KIV], door.path)
                self.addCleanup(sysop.close)
                before = termios.tcgetattr(sysop.master)
                self.assertTrue(sysop.wait_for_text(PROMPT, timeout=15), sysop.text())
                self.assertNotEqual(termios.tcgetattr(sysop.master), before)  # kiv's raw mode
                sysop.type("\r")
                self.assertTrue(sysop.wait_for(lambda s: s.text().count(PROMPT) >= 2),
                                sysop.text())
                # A door waiting at the prompt sleeps: nowhere near a whole core.
                self.assertLess(cpu_seconds(sysop.process.pid, 2.0), 1.0)
                sysop.type("exit\r")
                self.assertEqual(sysop.wait_exit(), 0, sysop.text())
                self.assertEqual(termios.tcgetattr(sysop.master), before)

    def test_a_caller_without_a_usable_name_is_told_and_not_registered(self):
        names = {"empty": "", "blanks": "   ", "control bytes": "\x01\x02 \x1b"}
        for what, name in names.items():
            with self.subTest(what):
                door = self.door(["FOSSIL", "BBSTYPE DOORSYS"], drop_lines=door_sys(l10=name))
                registry = door.read("kivuser.dat") if os.path.exists(
                    os.path.join(door.path, "kivuser.dat")) else None
                caller = self.socket_caller(door)
                self.assertTrue(caller.wait_for_text("No caller name came from the BBS"),
                                caller.text())
                self.assertEqual(caller.wait_exit(), errno.EINVAL)
                self.assertEqual(caller.error_output(),
                                 "kiv: no caller name came from the BBS's drop file\n")
                self.assertNotIn(PROMPT, caller.text())
                after = door.read("kivuser.dat") if os.path.exists(
                    os.path.join(door.path, "kivuser.dat")) else None
                self.assertEqual(after, registry)

    def test_input_typed_before_the_door_started_is_dropped_with_xfossil(self):
        door = self.door(["XFOSSIL", "BBSTYPE DOORSYS"])
        # Fourteen characters would end the RIP query; the command after them
        # would run.
        caller = self.socket_caller(door, typed_ahead=b"ABCDEFGHIJKLMNexit\r")
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        caller.pump(1.0)
        self.assertIsNone(caller.process.poll(), caller.text())
        self.assertNotIn("EXIT", caller.text().upper())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

    def test_set_up_mistakes_say_why_and_end_with_a_code(self):
        """Each mistake as a BBS meets it: the door detached, the caller on
        its standard input/output. kiv exits with the errno of the failure,
        says why in one line on standard error and, where kiv.dat keeps a
        log, in kiv.log; the caller is dropped with nothing served."""
        types = ("LOCAL QUICK PCB12 WWIV PCB15 RBBS PHOENIX DORINFO1 PCB14 DOORSYS SPITFIRE "
                 "2AM TRIBBS DOOR32")

        def wrong_directory(door):
            elsewhere = tempfile.mkdtemp(prefix="kive2e.")
            self.addCleanup(shutil.rmtree, elsewhere, True)
            return elsewhere

        def drop_file_in_a_node_folder(door):
            os.mkdir(os.path.join(door.path, "node1"))
            os.rename(os.path.join(door.path, "DOOR.SYS"),
                      os.path.join(door.path, "node1", "DOOR.SYS"))

        def owned_by_root(door):
            os.chmod(door.path, 0o755)
            for name in os.listdir(door.path):
                os.chmod(os.path.join(door.path, name), 0o644)

        nobody = ()
        if os.geteuid() == 0 and shutil.which("setpriv"):
            nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        # (what, kiv.cfg, set-up, exit code, standard error after "kiv: " (a
        # line, or lines), kiv.log's last line or None); {door} and {cwd} are
        # filled in.
        cases = [
            ("no kiv.cfg, started in the wrong directory", ["FOSSIL", "BBSTYPE DOORSYS"],
             wrong_directory, errno.ENOENT,
             "cannot open the control file {cwd}/kiv.cfg: No such file or directory", None),
            ("no kiv.cfg in the door directory", None, None, errno.ENOENT,
             "cannot open the control file {door}/kiv.cfg: No such file or directory",
             "Failed    : cannot open the control file {door}/kiv.cfg: No such file or "
             "directory"),
            ("a misspelt BBSTYPE", ["FOSSIL", "BBSTYPE DOORSIS"], None, errno.EINVAL,
             f"kiv.cfg line 2: BBSTYPE DOORSIS is not a BBS type kiv knows ({types})",
             f"Failed    : kiv.cfg line 2: BBSTYPE DOORSIS is not a BBS type kiv knows ({types})"),
            ("a drop file elsewhere without /P", ["FOSSIL", "BBSTYPE DOORSYS"],
             drop_file_in_a_node_folder, errno.ENOENT,
             "Cannot load DOOR.SYS: {door}/DOOR.SYS: No such file or directory (/P names the "
             "drop file's folder)",
             "Failed    : Cannot load DOOR.SYS: {door}/DOOR.SYS: No such file or directory (/P "
             "names the drop file's folder)"),
            ("a COM port whose device does not exist",
             ["BBSTYPE DOORSYS", "COMDEV1 /dev/kiv-no-such-port"], None, errno.ENOENT,
             "cannot open COM1's device /dev/kiv-no-such-port: No such file or directory",
             "Failed    : cannot open COM1's device /dev/kiv-no-such-port: No such file or "
             "directory"),
            ("BBSTYPE LOCAL left in with FOSSIL", ["BBSTYPE LOCAL", "FOSSIL"], None, errno.EINVAL,
             "kiv.cfg names FOSSIL and BBSTYPE LOCAL: the caller's name must come from a drop "
             "file, which BBSTYPE names (/L starts a local logon)",
             "Failed    : kiv.cfg names FOSSIL and BBSTYPE LOCAL: the caller's name must come "
             "from a drop file, which BBSTYPE names (/L starts a local logon)"),
            ("kiv.dat missing", ["FOSSIL", "BBSTYPE DOORSYS"],
             lambda door: os.remove(os.path.join(door.path, "kiv.dat")), errno.ENOENT,
             "{door}/kiv.dat: No such file or directory (kivcfg writes it)", None),
        ]
        if nobody:
            # kiv.log cannot be written there either: standard error alone says it,
            # after the note that the node's monitor socket could not be made.
            cases.append(("a door directory owned by another user", ["FOSSIL", "BBSTYPE DOORSYS"],
                          owned_by_root, errno.EACCES,
                          ("No monitor: {door}/run/node1.sock: Permission denied",
                           "Runtime error 13: Permission denied ({door}/kivuser.dat)"), None))
        for what, config, set_up, code, error, log_line in cases:
            with self.subTest(what):
                door = self.door(config or [])
                if config is None:
                    os.remove(os.path.join(door.path, "kiv.cfg"))
                log = os.path.join(door.path, "kiv.log")
                cwd = (set_up(door) if set_up else None) or door.path
                caller = SocketCaller(cwd, prefix=nobody if set_up is owned_by_root else ())
                self.addCleanup(caller.close)
                # A caller told "<hit a key>" presses one.
                caller.wait_for(lambda c: c.process.poll() is not None or "<hit a key>" in c.text(),
                                timeout=15)
                if caller.process.poll() is None:
                    caller.type("x")
                self.assertEqual(caller.wait_exit(15), code, caller.error_output())
                fill = {"door": os.path.realpath(door.path), "cwd": os.path.realpath(cwd)}
                lines = error if isinstance(error, tuple) else (error,)
                self.assertEqual(caller.error_output(),
                                 "".join("kiv: " + line.format(**fill) + "\n" for line in lines))
                self.assertNotIn(PROMPT, caller.text())
                if log_line is None:
                    self.assertFalse(os.path.exists(log), what)
                    self.assertFalse(os.path.exists(os.path.join(cwd, "kiv.log")), what)
                else:
                    lines = door.read("kiv.log").decode("latin-1").split("\r\n")
                    self.assertEqual(lines[-2], log_line.format(**fill))
                    self.assertTrue(lines[-3].startswith("Entered   : "), lines)

    def test_download_with_pcboard12_and_no_port_number(self):
        if not shutil.which("rz"):
            self.skipTest("lrzsz is not installed")
        record = bytearray(b" " * 128)
        record[10:14] = b"9600"
        record[14:39] = b"JOE CALLER".ljust(25, b"\0")
        record[57:58] = b"1"
        # Logged on at 36000 s with 3600 s allowed, now 36090 s: 59 minutes.
        record[72:76] = bytes([0x00, 0xA0, 0x0C, 0x90])
        record[76:80] = bytes([0x00, 0x08, 0x61, 0x8C])
        record[80:84] = bytes([0x00, 0xFA, 0x0C, 0x90])
        door = self.door(["FOSSIL", "BBSTYPE PCB12"], drop_name="PCBOARD.SYS", drop_lines=[])
        door.write("PCBOARD.SYS", bytes(record))
        caller = self.socket_caller(door)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        download_with_rz(self, caller, door.path, "report.bin", os.urandom(20_000))
        self.assertTrue(caller.wait_for(lambda s: s.text().count(PROMPT) >= 2), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
