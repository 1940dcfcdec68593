"""The door's monitor socket as a kivmon window meets it: kiv runs as a remote
caller's door (its line a socketpair, the caller's terminal pyte) or as a
local session on a pseudo-terminal, and a client written apart from the door
attaches on run/node1.sock."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, ROOT, DoorDirectory  # noqa: E402
from monitorclient import STATUS, MonitorClient, frame  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
PROMPT = "1\\>"


def closed_by_door(sock):
    """The door closed the connection (unread bytes make it a reset)."""
    sock.settimeout(5)
    try:
        while sock.recv(4096):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class MonitorDoor(unittest.TestCase):
    def start(self, config=("FOSSIL", "BBSTYPE DOORSYS"), before=None):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, list(config))
        self.addCleanup(door.remove)
        if before:
            before(door)
        caller = CallerLine([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        return door, caller, os.path.join(door.path, "run", "node1.sock")

    def window(self, path):
        window = MonitorClient(path)
        self.addCleanup(window.close)
        self.assertTrue(window.wait_for(lambda w: PROMPT in w.text()), window.text())
        return window

    def test_a_window_sees_the_screen_types_and_is_told_the_end(self):
        door, caller, path = self.start()
        self.assertEqual(os.stat(os.path.dirname(path)).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

        query = MonitorClient(path, STATUS)
        self.addCleanup(query.close)
        self.assertTrue(query.wait_for(lambda q: q.ended))
        self.assertEqual(query.status["name"], "JOE CALLER")
        self.assertEqual(query.status["activity"], "at the prompt")
        self.assertEqual(query.status["node"], 1)
        self.assertGreater(query.status["seconds_left"], 44 * 60)

        first, second = self.window(path), self.window(path)
        self.assertIn("JOE CALLER", first.row_text(25))
        # The status row's clock runs for a window even though the door is
        # detached from any sysop's terminal.
        clock = first.row_text(25)[70:]
        self.assertTrue(first.wait_for(lambda w: w.row_text(25)[70:] != clock, timeout=3))

        first.send_keys(b"di")
        second.send_keys(b"r\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        for window in (first, second):
            self.assertTrue(window.wait_for(lambda w: "UPLOADS" in w.text()), window.text())

        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)
        for window in (first, second):
            self.assertTrue(window.wait_for(lambda w: w.ended))
            self.assertEqual(window.bye, "session ended")
        self.assertFalse(os.path.exists(path))

    def test_bad_clients_are_closed_and_the_session_goes_on(self):
        door, caller, path = self.start()
        window = self.window(path)

        garbage = socket.socket(socket.AF_UNIX)
        garbage.connect(path)
        garbage.sendall(b"GET / HTTP/1.0\r\n\r\n")
        oversized = socket.socket(socket.AF_UNIX)
        oversized.connect(path)
        oversized.sendall(frame(6, b"k" * 9000))
        future = MonitorClient(path, version=2)
        self.addCleanup(future.close)
        for sock in (garbage, oversized):
            self.assertTrue(closed_by_door(sock))
            sock.close()
        self.assertTrue(future.wait_for(lambda f: f.ended))
        self.assertEqual(future.bye, "kiv speaks monitor protocol version 1")

        # A window that never reads while the caller fills screens.
        stuck = MonitorClient(path)
        self.addCleanup(stuck.close)
        os.makedirs(os.path.join(door.path, "users", "1"), exist_ok=True)
        for n in range(400):
            open(os.path.join(door.path, "users", "1", f"F{n:05}.TXT"), "w").close()
        started = time.monotonic()
        caller.type("dir\r")
        self.assertTrue(caller.wait_for(lambda c: "400 file(s)" in c.text(), timeout=20),
                        caller.text())
        self.assertLess(time.monotonic() - started, 15)
        window.send_keys(b"cls\r")
        self.assertTrue(window.wait_for(lambda w: "F00399" not in w.text() and
                                        PROMPT in w.text()), window.text())

    def test_silent_clients_neither_lock_the_sysop_out_nor_stay(self):
        """Sixteen connections that never greet, as many as the door holds:
        a status query is still answered and a window still attaches, and
        the silent ones are dropped once their two seconds are up, though
        the door at its prompt would otherwise sleep for a minute."""
        _, caller, path = self.start()
        silent = []
        for _ in range(16):
            sock = socket.socket(socket.AF_UNIX)
            self.addCleanup(sock.close)
            sock.connect(path)
            silent.append(sock)
        connected = time.monotonic()
        query = MonitorClient(path, STATUS)
        self.addCleanup(query.close)
        self.assertTrue(query.wait_for(lambda q: q.ended))
        self.assertEqual(query.status and query.status["name"], "JOE CALLER")
        window = self.window(path)

        for sock in silent:
            self.assertTrue(closed_by_door(sock))
        # The newest fifteen lasted their two seconds; the oldest made room
        # for the query.
        self.assertGreaterEqual(time.monotonic() - connected, 1.9)
        self.assertLess(time.monotonic() - connected, 10)
        window.send_keys(b"dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())

    def test_a_window_types_on_a_local_session_beside_the_sysops_terminal(self):
        door = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door], check=True,
                       stdout=subprocess.DEVNULL)
        sysop = PtyScreen([KIV, "/F"], cwd=door)
        self.addCleanup(sysop.close)
        self.assertTrue(sysop.wait_for_text(PROMPT), sysop.text())
        window = self.window(os.path.join(door, "run", "node1.sock"))
        window.send_keys(b"\x00\x3b")  # F1: the help line on the status row
        self.assertTrue(sysop.wait_for(lambda s: "F1=Help" in s.row(25)), sysop.text())
        self.assertTrue(window.wait_for(lambda w: "F1=Help" in w.row_text(25)), window.text())
        sysop.type("exit\r")
        self.assertEqual(sysop.wait_exit(), 0)
        self.assertTrue(window.wait_for(lambda w: w.ended))

    def test_a_dead_socket_is_replaced_and_monitor_off_listens_nowhere(self):
        def dead_socket(door):
            os.mkdir(os.path.join(door.path, "run"), 0o700)
            dead = socket.socket(socket.AF_UNIX)
            dead.bind(os.path.join(door.path, "run", "node1.sock"))
            dead.close()

        _, caller, path = self.start(before=dead_socket)
        self.window(path)
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

        door, caller, path = self.start(config=("FOSSIL", "BBSTYPE DOORSYS", "MONITOR OFF"))
        self.assertFalse(os.path.exists(os.path.join(door.path, "run")))


if __name__ == "__main__":
    if not KIV:
        sys.exit("usage: test_monitor_door.py KIV")
    unittest.main()
