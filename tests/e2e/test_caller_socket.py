"""A BBS that puts the caller on a socket of kiv's own: it hands over the
caller's descriptor (/D<n>) or has kiv connect back to a port it listens on
(/S<port>). kiv's standard input/output lead nowhere, so the session can
only run on that socket; the caller's terminal is pyte."""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, ErrorOutputKept, download_with_rz  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

PROMPT = "1\\>"


def cpu_seconds(process):
    """The processor time a process has used so far."""
    with open("/proc/%d/stat" % process.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def free_port():
    """A loopback port nobody listens on (bound, then let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SocketDoor(ErrorOutputKept, CallerLine):
    """kiv with standard input/output on /dev/null and standard error kept;
    start() runs it, subclasses give the caller's socket."""

    def __init__(self):
        pass

    def start(self, cwd, switches, pass_fds=()):
        self.start_screen(80, 25)
        self.sock = None
        self.process = subprocess.Popen([KIV] + switches, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.keep_error_output(),
                                        start_new_session=True, pass_fds=pass_fds)


class HandedOverCaller(SocketDoor):
    """The BBS's end of the call is one end of a socketpair, passed to kiv
    under its own descriptor number, which /D names."""

    def __init__(self, cwd):
        mine, theirs = socket.socketpair()
        self.descriptor = theirs.fileno()
        self.start(cwd, ["/D%d" % self.descriptor], pass_fds=(self.descriptor,))
        theirs.close()
        self.sock = mine


class ConnectBackCaller(SocketDoor):
    """The BBS listens on a loopback port (any free one unless given) and
    hands the call to the door that connects to it; switch holds the port
    as %d."""

    def __init__(self, cwd, switch="/S%d", port=0):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        self.start(cwd, [switch % listener.getsockname()[1]])
        listener.settimeout(15)
        try:
            self.sock, _ = listener.accept()
        finally:
            listener.close()


class CallerSocket(unittest.TestCase):
    def door(self, config=("FOSSIL", "BBSTYPE DOORSYS")):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, list(config))
        self.addCleanup(door.remove)
        return door

    def caller(self, kind, *args):
        caller = kind(*args)
        self.addCleanup(caller.close)
        return caller

    def assert_session_runs(self, caller):
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15),
                        caller.text() + caller.error_output())
        self.assertIn('Type "?" for help', caller.text())
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        # No telnet of the door's own on these lines (IAC would show as 0xFF):
        # the BBS speaks telnet to the caller and escapes for the door.
        self.assertNotIn(b"\xff", caller.raw)
        # Waiting for a key sleeps on the caller's socket (standard input,
        # /dev/null, would always be readable and make the wait spin).
        used = cpu_seconds(caller.process)
        caller.pump(1.0)
        self.assertLess(cpu_seconds(caller.process) - used, 0.3)

    def assert_hang_up_ends_the_door(self, caller):
        caller.type("di")
        caller.pump(0.2)
        started = time.monotonic()
        caller.hang_up()
        self.assertEqual(caller.wait_exit(5.0), 0)
        self.assertLess(time.monotonic() - started, 3.0)

    def test_handed_over_descriptor_carries_the_session_until_the_hang_up(self):
        door = self.door()
        caller = self.caller(HandedOverCaller, door.path)
        self.assert_session_runs(caller)
        self.assert_hang_up_ends_the_door(caller)
        self.assertIn("User Name : JOE CALLER", door.read("kiv.log").decode("latin-1"))

    def test_download_over_either_line(self):
        if not shutil.which("rz"):
            self.skipTest("lrzsz is not installed")
        for kind in (HandedOverCaller, ConnectBackCaller):
            with self.subTest(kind.__name__):
                door = self.door(["XFOSSIL", "BBSTYPE DOORSYS"])
                caller = self.caller(kind, door.path)
                self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.error_output())
                # 0xFF bytes pass as they are: no telnet on these sockets here.
                download_with_rz(self, caller, door.path, "report.bin",
                                 os.urandom(200_000) + b"\xff" * 4096)
                # The line is the door's again after the transfer.
                self.assertTrue(caller.wait_for(lambda s: s.text().count(PROMPT) >= 2),
                                caller.text())
                caller.type("exit\r")
                self.assertEqual(caller.wait_exit(), 0)

    def test_connect_back_carries_the_session_until_the_hang_up(self):
        for switch in ("/S%d", "/S127.0.0.1:%d", "/Slocalhost:%d"):
            with self.subTest(switch):
                door = self.door()
                caller = self.caller(ConnectBackCaller, door.path, switch)
                self.assert_session_runs(caller)
                self.assert_hang_up_ends_the_door(caller)

    def test_connect_back_under_any_comm_keyword(self):
        # /S makes the connection the caller's line even where the control
        # file names the internal serial routines.
        door = self.door(["INTERNAL", "BBSTYPE DOORSYS"])
        caller = self.caller(ConnectBackCaller, door.path)
        self.assert_session_runs(caller)
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

    def test_a_line_that_cannot_be_had_ends_the_door_with_the_reason(self):
        port = free_port()
        cases = {
            "/S%d" % port: "Unable to connect to 127.0.0.1:%d: Connection refused" % port,
            "/S127.0.0.1:%d" % port:
                "Unable to connect to 127.0.0.1:%d: Connection refused" % port,
            "/D200": "The caller's descriptor 200 is not open",
            "/Dfive": "Invalid switch /DFIVE: the caller's descriptor must be a number",
            "/D-1": "Invalid switch /D-1",
            "/D": "Invalid switch /D:",
        }
        door = self.door()
        for switch, message in cases.items():
            with self.subTest(switch):
                caller = SocketDoor()
                caller.start(door.path, [switch])
                self.addCleanup(caller.close)
                code = caller.wait_exit(15)
                self.assertIsNotNone(code)
                self.assertNotEqual(code, 0)
                errors = caller.error_output()
                self.assertIn(message, errors)
                if switch.startswith("/S"):
                    self.assertIn("kiv: " + message, errors.splitlines())  # the whole line
                self.assertNotIn("Runtime error", errors)

if __name__ == "__main__":
    unittest.main(verbosity=2)
