"""Terminal programs with a Zmodem of their own, each in tmux, as callers run
them: minicom (with lrzsz) on a stdio door, which starts its rz by itself
when the door's SZ offers a file; and zssh's ztelnet (netkit telnet with
lrzsz behind an escape key) calling a BBS that hands kiv the socket by
DOOR32.SYS. Files arrive whole both ways, the prompt after a transfer
starts a line of its own, not after the transfer's last bytes that the
program showed, and an upload named with a blank is stored under a name
the caller can type (WITH_SPACE.TXT), which DIR lists and DEL deletes.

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
from bbs_standin import BbsStandIn  # noqa: E402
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

    def ztelnet_call(self):
        """zssh's ztelnet over netkit telnet (in 8-bit mode, no escape
        character) calling the BBS; Ctrl-Space gives its own prompt, where
        rz and sz run on the connection."""
        for program in ("ztelnet", "telnet-ssl"):
            if not shutil.which(program):
                self.skipTest(f"{program} is not installed")
        door = DoorDirectory("door32.sys", [], ["FOSSIL", "BBSTYPE DOOR32"])
        self.addCleanup(door.remove)
        bbs = BbsStandIn([KIV], door.path)
        self.addCleanup(bbs.close)
        caller_dir = self.folder("kive2e.caller.")
        pane = TmuxPane(["ztelnet", "-s", "telnet-ssl -8 -E", "127.0.0.1", str(bbs.port)],
                        cwd=caller_dir)
        self.addCleanup(pane.close)
        self.assertTrue(pane.wait_for_text(PROMPT, timeout=15), pane.text() + bbs.report())
        return door, bbs, pane, caller_dir

    def zssh_transfer(self, pane, command, prompt):
        """At zssh's own prompt, runs an lrzsz command on the connection and
        waits for the door's prompt after it."""
        before = pane.text().count(prompt)
        pane.press("C-Space")
        self.assertTrue(pane.wait_for_text("zssh >"), pane.text())
        pane.type(command)
        pane.enter()
        self.assertTrue(pane.wait_for_text("Transfer complete", timeout=30), pane.text())
        self.assertTrue(pane.wait_for(lambda s: s.count(prompt) > before), pane.text())
        self.assertIn(prompt, pane.rows(), pane.text())

    def test_ztelnet_download_upload_of_a_name_with_a_blank_and_its_deletion(self):
        door, bbs, pane, caller_dir = self.ztelnet_call()
        home = os.path.join(door.path, "users", "1")
        download, upload = os.urandom(40_000), os.urandom(30_000)
        with open(os.path.join(home, "report.txt"), "wb") as f:
            f.write(download)
        with open(os.path.join(caller_dir, "with space.txt"), "wb") as f:
            f.write(upload)
        pane.type("sz report.txt")
        pane.enter()
        self.assertTrue(pane.wait_for_text("B00000"), pane.text())
        self.zssh_transfer(pane, "rz", PROMPT)
        with open(os.path.join(caller_dir, "report.txt"), "rb") as f:
            self.assertEqual(f.read(), download)

        uploads_prompt = "1\\UPLOADS\\>"
        pane.type("cdup")
        pane.enter()
        self.assertTrue(pane.wait_for_text(uploads_prompt), pane.text())
        pane.type("rz")
        pane.enter()
        self.assertTrue(pane.wait_for_text("B0100"), pane.text())  # ZRINIT
        self.zssh_transfer(pane, 'sz "with space.txt"', uploads_prompt)
        uploads = os.path.join(home, "uploads")
        self.assertEqual(os.listdir(uploads), ["WITH_SPACE.TXT"])
        with open(os.path.join(uploads, "WITH_SPACE.TXT"), "rb") as f:
            self.assertEqual(f.read(), upload)
        # The name DIR shows is one the caller can type.
        pane.type("dir")
        pane.enter()
        self.assertTrue(pane.wait_for(lambda s: "WITH_SPACE.TXT " in s), pane.text())
        pane.type("del with_space.txt")
        pane.enter()
        self.assertTrue(pane.wait_for(lambda s: not os.listdir(uploads)), pane.text())
        pane.type("exit")
        pane.enter()
        self.assertEqual(bbs.wait(10), 0, bbs.report())


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"tmux": "tmux", "rz": "lrzsz", "sz": "lrzsz"})
