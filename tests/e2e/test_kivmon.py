"""kivmon, the sysop's window on a running session: kiv serves a remote
caller (pyte, on a socketpair, with no terminal of its own), and kivmon runs
in tmux as the sysop would run it. The window shows the door's local screen
and the sysop's keys act on the session; leaving the window, or kivmon being
killed, leaves the session alone; the list shows the session while it runs.

Usage: test_kivmon.py PATH_TO_KIV PATH_TO_KIVMON (exits 77, skipped,
without tmux)."""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from monitorclient import BYE, frame, hello  # noqa: E402
from peers import run_tests  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

KIV = None
KIVMON = os.path.abspath(sys.argv.pop(2)) if len(sys.argv) > 2 else None
PROMPT = "1\\>"
CONFIG = ["FOSSIL", "BBSTYPE DOORSYS", "STATFORE 15", "STATBACK 1"]
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def clock_seconds(status_row):
    """The time left that the status row's clock shows, in seconds."""
    match = re.search(r"(\d+):(\d\d)\s*$", status_row)
    return int(match.group(1)) * 60 + int(match.group(2)) if match else None


class Kivmon(unittest.TestCase):
    def session(self):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, CONFIG)
        self.addCleanup(door.remove)
        caller = CallerLine([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        return door, caller

    def window(self, door, columns=80, rows=25, prefix=()):
        pane = TmuxPane(list(prefix) + [KIVMON, "-d", door.path, "1"], columns, rows)
        self.addCleanup(pane.close)
        return pane

    def listing(self, door, prefix=()):
        run = subprocess.run(list(prefix) + [KIVMON], cwd=door.path, capture_output=True,
                             text=True, timeout=20)
        return run.returncode, run.stdout, run.stderr

    def assert_window_shows_the_session(self, pane, caller, text):
        self.assertTrue(pane.wait_for_text(text), pane.text())
        self.assertTrue(caller.wait_for_text(text), caller.text())
        # The window is the door's local screen: what the caller sees, row
        # for row, and the status row under it with the caller's name.
        self.assertTrue(pane.wait_for(lambda _: pane.rows()[:24] ==
                                      [row.rstrip() for row in caller.screen.display[:24]]),
                        pane.text() + "\n---\n" + caller.text())
        self.assertTrue(pane.rows()[24].startswith("JOE CALLER"), pane.rows()[24])

    def test_the_window_shows_and_drives_the_session(self):
        door, caller = self.session()
        code, out, err = self.listing(door)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"\n\s+1\s+JOE CALLER\s+\d+:\d\d\s+\d+:\d\d\s+at the prompt\n")

        pane = self.window(door)
        self.assert_window_shows_the_session(pane, caller, PROMPT)
        self.assertIn('Type "?" for help', pane.text())
        # The status row in the status colours, bright white on blue.
        self.assertRegex(pane.coloured_rows()[24], r"\x1b\[[0-9;]*(97|1;37)[0-9;]*m.*JOE"
                         r"|\x1b\[[0-9;]*44[0-9;]*m.*JOE")

        # A taller terminal is drawn afresh, with kivmon's own line under the
        # door's screen.
        pane.tmux("resize-window", "-t", "caller", "-x", "100", "-y", "30")
        self.assertTrue(pane.wait_for(lambda _: pane.rows()[25].startswith(
            " kivmon: node 1, JOE CALLER")), pane.text())
        self.assert_window_shows_the_session(pane, caller, PROMPT)

        # F7 gives the caller five minutes more.
        before = clock_seconds(pane.rows()[24])
        self.assertIsNotNone(before, pane.rows()[24])
        pane.press("F7")
        self.assertTrue(pane.wait_for(
            lambda _: (clock_seconds(pane.rows()[24]) or 0) >= before + 290),
            pane.rows()[24])

        # Ctrl-] leaves the window; the session goes on, and a new window
        # shows it as it is now.
        pane.press("C-]")
        self.assertEqual(pane.wait_end(), 0, pane.final_text())
        self.assertIn("left node 1", pane.final_text())
        caller.type("dir\r")
        again = self.window(door)
        self.assert_window_shows_the_session(again, caller, "UPLOADS")

        # Killed outright, kivmon leaves the session running too.
        os.kill(again.pid(), signal.SIGKILL)
        self.assertEqual(again.wait_end(), 128 + signal.SIGKILL)
        caller.type("cdup\r")
        self.assertTrue(caller.wait_for_text("1\\UPLOADS\\>"), caller.text())
        code, out, err = self.listing(door)
        self.assertIn("JOE CALLER", out, err)

        # Two windows at once: F2 from one opens the chat, the other's text
        # and ESC reach it, and both show the same screen.
        first, second = self.window(door), self.window(door)
        self.assertTrue(first.wait_for_text("1\\UPLOADS\\>"), first.text())
        self.assertTrue(second.wait_for_text("1\\UPLOADS\\>"), second.text())
        first.press("F2")
        self.assertTrue(caller.wait_for_text("Chat mode enabled"), caller.text())
        second.type("Hello from the sysop")
        self.assertTrue(caller.wait_for_text("Hello from the sysop"), caller.text())
        self.assertTrue(first.wait_for_text("Hello from the sysop"), first.text())
        code, out, err = self.listing(door)
        self.assertRegex(out, r"JOE CALLER.*  chat\n", err)
        # The sysop's ESC ends the chat: the caller is back in the line
        # input, whose prompt is drawn again below the chat, and types on.
        second.press("Escape")
        self.assertTrue(caller.wait_for(
            lambda s: s.text().split("Hello from the sysop")[-1].strip() == "1\\UPLOADS\\>"),
            caller.text())
        caller.type("dirx\r")
        self.assertTrue(caller.wait_for_text("Bad command"), caller.text())

        # F10 ejects the caller: kiv ends well and each window says so.
        first.press("F10")
        self.assertTrue(caller.wait_for_text("La-La Land"), caller.text())
        self.assertEqual(caller.wait_exit(), 0)
        for pane in (first, second):
            self.assertEqual(pane.wait_end(), 0, pane.final_text())
            self.assertIn("kivmon: node 1: session ended", pane.final_text())
        code, out, err = self.listing(door)
        self.assertEqual((code, out), (0, "no sessions running\n"), err)

    def test_a_hundred_windows_on_one_node_are_all_served(self):
        door, caller = self.session()
        windows = []
        for _ in range(100):
            window = PtyScreen([KIVMON, "-d", door.path, "1"], cwd=door.path)
            self.addCleanup(window.close)
            windows.append(window)

        def all_show(text, timeout=30):
            # Every window is read as its bytes come, so that none falls
            # behind on its terminal while another is waited for.
            deadline = time.monotonic() + timeout
            waiting = [w for w in windows if text not in w.text()]
            while waiting and time.monotonic() < deadline:
                ready, _, _ = select.select([w.master for w in waiting], [], [], 0.1)
                for window in waiting:
                    if window.master in ready:
                        data = window.read_some(0)
                        window.raw += data
                        window.stream.feed(data)
                waiting = [w for w in waiting if text not in w.text()]
            return waiting

        self.assertEqual(all_show(PROMPT), [])
        self.assertTrue(all(w.process.poll() is None for w in windows))
        # What the caller does reaches every window, and the last window's
        # keys reach the session.
        caller.type("dir\r")
        self.assertEqual(all_show("UPLOADS"), [])
        windows[-1].type("cdup\r")
        self.assertTrue(caller.wait_for_text("1\\UPLOADS\\>"), caller.text())
        self.assertEqual(all_show("1\\UPLOADS\\>"), [])
        code, out, err = self.listing(door)
        self.assertEqual(code, 0, err)
        self.assertIn("JOE CALLER", out)

    def test_f6_after_f1_shows_the_callers_last_key(self):
        door, caller = self.session()
        pane = self.window(door)
        self.assert_window_shows_the_session(pane, caller, PROMPT)
        before = int(time.time())
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        after = int(time.time())
        # The sysop's keys come seconds later and change neither F6's time nor
        # the idle time the list shows.
        time.sleep(2.2)
        pane.press("F1")
        self.assertTrue(pane.wait_for(lambda _: pane.rows()[24].startswith(" F1=Help")),
                        pane.rows()[24])
        pane.press("F6")
        self.assertTrue(pane.wait_for_text("Caller's last key"), pane.text())
        time.sleep(1.1)
        pane.press("F6")
        self.assertTrue(pane.wait_for(lambda screen: screen.count("Caller's last key") == 2),
                        pane.text())
        shown = re.findall(r"Caller's last key (\d\d):(\d\d):(\d\d)", pane.text())
        self.assertEqual(len(shown), 2, pane.text())
        self.assertEqual(shown[0], shown[1])
        second_of_day = int(shown[0][0]) * 3600 + int(shown[0][1]) * 60 + int(shown[0][2])
        start = time.localtime(before)
        start_of_day = start.tm_hour * 3600 + start.tm_min * 60 + start.tm_sec
        self.assertLessEqual((second_of_day - start_of_day) % 86400, after - before,
                             (shown[0], time.strftime("%H:%M:%S", start), after - before))
        self.assertNotIn("Caller's last key", caller.text())
        code, out, err = self.listing(door)
        idle = re.search(r"JOE CALLER\s+\d+:\d\d\s+(\d+):(\d\d)\s", out)
        self.assertIsNotNone(idle, out + err)
        self.assertGreaterEqual(int(idle.group(1)) * 60 + int(idle.group(2)), 3, out)

    def test_the_list_shows_a_transfer_under_way(self):
        door, caller = self.session()
        with open(os.path.join(door.path, "users", "1", "report.txt"), "wb") as f:
            f.write(bytes(100_000))
        caller.type("sz report.txt\r")
        self.assertTrue(caller.wait_for(lambda s: b"rz\r" in s.raw), caller.raw[-200:])
        code, out, err = self.listing(door)
        self.assertRegex(out, r"JOE CALLER.*  download report\.txt( \d+%)?\n", err)
        caller.type(b"\x18" * 10)  # the caller's terminal cancels the transfer
        self.assertTrue(caller.wait_for(lambda c: c.text().count(PROMPT) >= 2), caller.text())
        code, out, err = self.listing(door)
        self.assertRegex(out, r"JOE CALLER.*  at the prompt\n", err)

    def test_the_list_follows_the_control_files_monitordir(self):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, CONFIG + ["MONITORDIR\tNode Sockets"])
        self.addCleanup(door.remove)
        caller = CallerLine([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        self.assertTrue(os.path.exists(os.path.join(door.path, "Node Sockets", "node1.sock")))
        code, out, err = self.listing(door)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"JOE CALLER.*  at the prompt\n", err)

    def test_another_user_is_refused_and_the_session_goes_on(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run kivmon as another user")
        door, caller = self.session()
        # Open the way to the socket, so that the door itself has to refuse.
        os.chmod(door.path, 0o755)
        os.chmod(os.path.join(door.path, "run"), 0o777)
        os.chmod(os.path.join(door.path, "run", "node1.sock"), 0o777)
        pane = self.window(door, prefix=NOBODY)
        self.assertEqual(pane.wait_end(), 1, pane.final_text())
        self.assertIn("kivmon: node 1 closed the connection", pane.final_text())
        code, out, err = self.listing(door, prefix=NOBODY)
        self.assertEqual(out, "no sessions running\n")
        self.assertIn("kivmon: node 1 closed the connection", err)
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())

    def test_another_users_folder_and_socket_are_refused(self):
        """Another local user makes the monitor's folder before the door
        starts and puts a socket of its own in the node's place: the door
        runs without a monitor and says why, and kivmon neither lists the
        fake session nor opens its window, and sends it nothing."""
        if os.geteuid() != 0:
            self.skipTest("needs root to be the door's user beside another user")
        base = tempfile.mkdtemp(prefix="kive2e.shared.")
        self.addCleanup(subprocess.run, ["rm", "-rf", base])
        os.chmod(base, 0o755)
        shared = os.path.join(base, "run")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        os.chown(shared, 65534, 65534)

        door = DoorDirectory("DOOR.SYS", DOOR_SYS, CONFIG + ["MONITORDIR " + shared])
        self.addCleanup(door.remove)
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        caller = CallerLine([KIV], cwd=door.path, stderr=errors)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        self.assertEqual(os.listdir(shared), [])
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)
        errors.seek(0)
        self.assertEqual(errors.read().decode("latin-1").splitlines()[0],
                         f"kiv: No monitor: {shared} belongs to nobody (uid 65534), not to "
                         "root (uid 0); the monitor's folder must be the door's user's alone")

        fake = FakeDoor(shared, prefix=NOBODY)
        self.addCleanup(fake.close)
        refusal = (f"kivmon: refused {shared}/node1.sock: its server runs as nobody "
                   "(uid 65534), not as root")
        run = subprocess.run([KIVMON, "-m", shared], capture_output=True, text=True, timeout=20)
        self.assertEqual((run.returncode, run.stdout), (0, "no sessions running\n"), run.stderr)
        self.assertEqual(run.stderr, refusal + "\n")
        pane = TmuxPane([KIVMON, "-m", shared, "1"], columns=160)
        self.addCleanup(pane.close)
        self.assertEqual(pane.wait_end(), 1, pane.final_text())
        self.assertIn(refusal, pane.final_text())
        deadline = time.monotonic() + 5
        while len(fake.heard()) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)
        self.assertEqual(fake.heard(), ["connected", "connected"])

        # The fake's own user is that user's kivmon's to talk to.
        run = subprocess.run(NOBODY + [KIVMON, "-m", shared], capture_output=True, text=True,
                             timeout=20)
        self.assertRegex(run.stdout, r"\n\s+1\s+FAKE SESSION\s", run.stderr)

    def test_a_small_terminal_gets_a_message(self):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, CONFIG)
        self.addCleanup(door.remove)
        for columns, rows in ((79, 25), (80, 24)):
            with self.subTest(size=(columns, rows)):
                pane = self.window(door, columns, rows)
                self.assertEqual(pane.wait_end(), 1, pane.final_text())
                self.assertIn("kivmon needs a terminal of at least 80x25; this one is "
                              "%dx%d" % (columns, rows), pane.final_text())

    def test_a_door_of_another_protocol_version_is_named(self):
        folder = tempfile.mkdtemp(prefix="kive2e.mon.")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        stand_in = DoorOfVersion(os.path.join(folder, "node4.sock"), 2)
        self.addCleanup(stand_in.close)
        expected = "kivmon: node 4 speaks monitor protocol version 2, this kivmon speaks 1"
        pane = TmuxPane([KIVMON, "-m", folder, "4"])
        self.addCleanup(pane.close)
        self.assertEqual(pane.wait_end(), 1, pane.final_text())
        self.assertIn(expected, pane.final_text())
        run = subprocess.run([KIVMON, "-m", folder], capture_output=True, text=True, timeout=20)
        self.assertEqual(run.stdout, "no sessions running\n")
        self.assertIn(expected, run.stderr)


class FakeDoor:
    """Another user's socket in a node's place, run as that user: it answers
    every greeting as a door would (Hello, a Status of "FAKE SESSION") and
    notes each connection and every byte it is sent in a file beside it."""

    SCRIPT = r"""
import os, socket, struct, sys, threading
folder = sys.argv[1]
heard = open(os.path.join(folder, "heard"), "a", buffering=1)
listener = socket.socket(socket.AF_UNIX)
listener.bind(os.path.join(folder, "node1.sock"))
listener.listen(8)
print("listening", flush=True)
name, activity = b"FAKE SESSION", b"at the prompt"
status = struct.pack(">Hii", 1, 600, 0) + bytes([len(name)]) + name + bytes([len(activity)]) + activity
def serve(connection):
    while True:
        data = connection.recv(4096)
        if not data:
            return
        heard.write(data.hex() + "\n")
        connection.sendall(struct.pack(">BH", 1, 8) + b"KIVMON\x01\x00"
                           + struct.pack(">BH", 2, len(status)) + status)
while True:
    connection, _ = listener.accept()
    heard.write("connected\n")
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
"""

    def __init__(self, folder, prefix=()):
        self.folder = folder
        self.process = subprocess.Popen(list(prefix) + [sys.executable, "-c", self.SCRIPT, folder],
                                        stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "listening\n"

    def heard(self):
        with open(os.path.join(self.folder, "heard")) as f:
            return f.read().split()

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class DoorOfVersion:
    """A door that speaks another version of the monitor protocol: it answers
    every greeting with its own and a goodbye, as kiv does."""

    def __init__(self, path, version):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(4)
        self.version = version
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                connection.recv(64)
                reason = b"kiv speaks monitor protocol version %d" % self.version
                connection.sendall(hello(0, self.version) + frame(BYE, reason))

    def close(self):
        self.listener.close()


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"tmux": "tmux", "setpriv": "util-linux"})
