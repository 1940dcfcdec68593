"""Every way a session ends, as a BBS runs the door (detached, the caller on
its standard input/output): the caller hangs up, sits idle past the
inactivity limit, is ejected from a kivmon window with F10, uses up the time
the drop file or MAXTIME gives, or the door gets SIGTERM; and EXIT. Each
ends with exit code 0, one line on standard error that says why and, but
EXIT (whose "Exited" line is the log's own), "Ended     : why" in kiv.log.

The inactivity limit is five minutes and the door's clock is the system's,
so the sessions run side by side and the test takes a little over five
minutes.

Usage: test_session_endings.py PATH_TO_KIV PATH_TO_KIVMON (exits 77, skipped,
without tmux)."""

import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, ErrorOutputKept  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

KIV = None
KIVMON = os.path.abspath(sys.argv.pop(2)) if len(sys.argv) > 2 else None
PROMPT = "1\\>"
INACTIVE_AFTER = 5 * 60 + 1  # seconds without a key


class DetachedCaller(ErrorOutputKept, CallerLine):
    """kiv as a BBS starts it: a new session with no terminal, the caller on
    a socketpair, standard error kept."""

    def __init__(self, cwd):
        self.start_screen(80, 25)
        mine, theirs = socket.socketpair()
        self.process = subprocess.Popen([KIV], cwd=cwd, stdin=theirs, stdout=theirs,
                                        stderr=self.keep_error_output(), start_new_session=True)
        theirs.close()
        self.sock = mine


def door_sys(minutes):
    lines = list(DOOR_SYS)
    lines[18] = str(minutes)  # line 19: minutes left
    return lines


class SessionEndings(unittest.TestCase):
    def session(self, config=(), minutes=45):
        door = DoorDirectory("DOOR.SYS", door_sys(minutes),
                             ["FOSSIL", "BBSTYPE DOORSYS"] + list(config))
        self.addCleanup(door.remove)
        caller = DetachedCaller(door.path)
        self.addCleanup(caller.close)
        return door, caller

    def eject_from_a_window(self, door, caller):
        pane = TmuxPane([KIVMON, "-d", door.path, "1"])
        self.addCleanup(pane.close)
        self.assertTrue(pane.wait_for_text(PROMPT), pane.text())
        pane.press("F10")

    def test_each_ending_says_why(self):
        # (what, kiv.cfg lines, minutes in DOOR.SYS, what ends it, the reason,
        # the caller's last words, seconds it may take)
        cases = [
            ("carrier lost", [], 45, lambda door, caller: caller.hang_up(), "carrier lost",
             None, 15),
            ("inactive", [], 45, None, "inactive", "Inactive for more than 5 minutes.",
             INACTIVE_AFTER + 30),
            ("ejected from kivmon", [], 45, self.eject_from_a_window, "ejected by the sysop",
             "La-La Land", 15),
            ("the drop file's minute", [], 1, None, "time used up", None, 90),
            ("MAXTIME's minute", ["MAXTIME 1"], 45, None, "time used up", None, 90),
            ("SIGTERM", [], 45, lambda door, caller: caller.process.send_signal(signal.SIGTERM),
             "stopped by SIGTERM", None, 15),
            ("EXIT", [], 45, lambda door, caller: caller.type("exit\r"),
             "the caller left with EXIT", None, 15),
        ]
        started = time.monotonic()
        sessions = [(*self.session(case[1], case[2]), case) for case in cases]
        for door, caller, (what, *_) in sessions:
            self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), what + ":\n" + caller.text())
        for door, caller, (what, _, _, end, *_) in sessions:
            if end is not None:
                end(door, caller)

        for door, caller, (what, _, _, _, reason, last_words, seconds) in sessions:
            with self.subTest(what):
                left = started + seconds - time.monotonic()
                deadline = time.monotonic() + max(left, 1)
                # The caller's terminal keeps reading, as a connected one does.
                while caller.process.poll() is None and time.monotonic() < deadline:
                    caller.pump(0.5)
                self.assertEqual(caller.wait_exit(1), 0, caller.error_output())
                self.assertEqual(caller.error_output(), "kiv: session ended: " + reason + "\n")
                if last_words is not None:
                    caller.pump(0.2)
                    self.assertIn(last_words, caller.text())
                log = door.read("kiv.log").decode("latin-1").split("\r\n")
                self.assertEqual(log[-1], "")
                if what == "EXIT":
                    self.assertTrue(log[-2].startswith("Exited    : "), log)
                else:
                    self.assertEqual(log[-2], "Ended     : " + reason)
                self.assertTrue(log[-3].startswith("Entered   : "), log)


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"tmux": "tmux"})
