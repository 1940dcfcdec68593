"""/S: kiv connects back to a BBS that listens on the loopback address and
takes the connection for the caller's line. The session runs on it without
telnet (the BBS speaks telnet itself), the caller's hang-up ends the door
with 0, and an address nobody listens on ends the door with the kit's
message."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
CONFIG = ["FOSSIL", "BBSTYPE DOORSYS", "STATFORE 15", "STATBACK 1"]
PROMPT = "1\\>"
IAC = b"\xff"


class ConnectBackCaller(CallerLine):
    """The BBS's end of a connect-back: a listener whose one connection,
    from kiv, is the caller's line (fed to pyte as CallerLine does)."""

    def __init__(self, door_dir, address_of_port, columns=80, rows=25):
        self.start_screen(columns, rows)
        listener = socket.create_server(("127.0.0.1", 0))
        with listener:
            switch = "/S" + address_of_port(listener.getsockname()[1])
            self.process = subprocess.Popen([KIV, switch], cwd=door_dir,
                                            stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE, start_new_session=True)
            listener.settimeout(15)
            try:
                self.sock, _ = listener.accept()
            except socket.timeout:
                self.process.kill()
                _, stderr = self.process.communicate()
                raise AssertionError(f"kiv {switch} did not connect: {stderr!r}") from None
            self.sock.setblocking(True)

    def close(self):
        super().close()
        self.process.stderr.close()


def unused_port():
    """A loopback port that refuses: bound once, then let go."""
    with socket.create_server(("127.0.0.1", 0)) as s:
        return s.getsockname()[1]


class ConnectBack(unittest.TestCase):
    def door(self):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, CONFIG)
        self.addCleanup(door.remove)
        return door

    def test_a_session_on_the_connection_ends_with_the_hang_up(self):
        for form, address in (("port", str), ("host:port", lambda p: f"127.0.0.1:{p}")):
            with self.subTest(form):
                door = self.door()
                caller = ConnectBackCaller(door.path, address)
                self.addCleanup(caller.close)
                c = caller
                self.assertTrue(c.wait_for_text(PROMPT, timeout=15), c.text())
                c.type("dir\r")
                self.assertTrue(c.wait_for_text("UPLOADS"), c.text())
                self.assertTrue(c.wait_for(lambda s: s.text().count(PROMPT) >= 2), c.text())
                self.assertNotIn(IAC, c.raw)  # no telnet negotiation of the door's own
                c.hang_up()
                self.assertEqual(c.wait_exit(5.0), 0, c.process.stderr.read())
                self.assertIn("User Name : JOE CALLER", door.read("kiv.log").decode("latin-1"))

    def test_a_refused_address_ends_the_door_with_the_message(self):
        door = self.door()
        port = unused_port()
        message = f"Unable to connect to 127.0.0.1:{port}: Connection refused"
        door_run = subprocess.run([KIV, f"/S{port}"], cwd=door.path, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=15, start_new_session=True)
        stderr = door_run.stderr.decode("latin-1")
        self.assertIn(message, stderr)
        self.assertNotEqual(door_run.returncode, 0, stderr)

        # With a sysop at the machine, the local screen says it too.
        screen = PtyScreen([KIV, f"/S127.0.0.1:{port}"], cwd=door.path)
        self.addCleanup(screen.close)
        self.assertIsNotNone(screen.wait_exit(15), screen.text())
        self.assertIn(message, screen.text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
