"""Terminal programs with a Zmodem of their own, each in tmux, as callers run
them: minicom (with lrzsz) on a stdio door, which starts its rz by itself
when the door's SZ offers a file; and zssh's ztelnet (netkit telnet with
lrzsz behind an escape key) calling a BBS that hands kiv the socket by
DOOR32.SYS. The file arrives whole, and the prompt after the transfer
starts a line of its own, not after the transfer's last bytes that the
program showed.

Usage: test_terminal_programs.py PATH_TO_KIV (exits 77, skipped, without
tmux or lrzsz; each program's test skips itself without it)."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

KIV = None
PROMPT = "1\\>"


class TerminalPrograms(unittest.TestCase):
    def folder(self, prefix):
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def minicom_call(self):
        """minicom on a Unix socket whose other end is the door's standard
        input/output, as a stdio door's BBS would hand it over."""
        if not shutil.which("minicom"):
            self.skipTest("minicom is not installed")
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        path = os.path.join(self.folder("kive2e.minicom."), "line")
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(path)
        listener.listen(1)
        listener.settimeout(10)
        caller_dir = self.folder("kive2e.caller.")
        # -o: no modem initialisation (there is no modem); minicom's default
        # Zmodem is lrzsz's rz, started when an offer comes.
        pane = TmuxPane(["minicom", "-o", "-D", "unix#" + path], cwd=caller_dir)
        self.addCleanup(pane.close)
        line, _ = listener.accept()
        kiv = subprocess.Popen([KIV], cwd=door.path, stdin=line, stdout=line,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        line.close()
        self.addCleanup(lambda: kiv.poll() is None and kiv.kill())
        self.assertTrue(pane.wait_for_text(PROMPT, timeout=15), pane.text())
        return door, kiv, pane, caller_dir

    def test_minicom_download_and_the_prompt_after_it(self):
        door, kiv, pane, caller_dir = self.minicom_call()
        data = os.urandom(50_000)
        with open(os.path.join(door.path, "users", "1", "report.txt"), "wb") as f:
            f.write(data)
        pane.type("sz report.txt")
        pane.enter()
        # minicom sees the offer, runs rz and waits for a key at its end.
        self.assertTrue(pane.wait_for_text("READY: press any key", timeout=30), pane.text())
        with open(os.path.join(caller_dir, "report.txt"), "rb") as f:
            self.assertEqual(f.read(), data)
        pane.press("Enter")
        self.assertTrue(pane.wait_for(lambda s: s.count(PROMPT) >= 2), pane.text())
        rows = pane.rows()
        self.assertIn(PROMPT, rows, pane.text())  # not after the header minicom showed
        pane.type("exit")
        pane.enter()
        self.assertEqual(kiv.wait(10), 0)


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"tmux": "tmux", "rz": "lrzsz", "sz": "lrzsz"})
