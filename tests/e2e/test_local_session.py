"""A sysop runs `kiv /F` in a terminal: the local screen, a refused line, EXIT."""

import os
import shutil
import termios
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyscreen import PtyScreen, wake_ups_per_second  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class LocalSession(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kive2e.")
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), self.dir],
                       check=True)
        self.term = PtyScreen([KIV, "/F"], cwd=self.dir)

    def tearDown(self):
        self.term.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_at_the_prompt_the_status_clock_wakes_the_door_once_a_second(self):
        t = self.term
        self.assertTrue(t.wait_for_text("1\\>"), "no prompt:\n" + t.text())
        t.pump(0.5)
        rate = wake_ups_per_second(t.process.pid, 4.0)
        self.assertGreater(rate, 0.5)
        self.assertLess(rate, 2.0)
        t.pump(0.5)
        self.assertTrue(t.wait_for(lambda s: s.row(25)[73:78].strip() not in
                                   ("60:00", "59:59", "59:58", "59:57")), t.row(25))
        t.type("exit\r")
        self.assertEqual(t.wait_exit(), 0)

    def test_banner_prompt_status_row_refusal_and_exit(self):
        t = self.term
        self.assertTrue(t.wait_for_text("1\\>"), "no prompt:\n" + t.text())

        # Banner and prompt, in colour.
        self.assertIn('Type "?" for help', t.text())
        self.assertIn("KIV", t.text())
        x, y = t.find("1\\>")
        self.assertEqual(t.cell(x, y).fg, "cyan")
        self.assertFalse(t.cell(x, y).bold)
        self.assertEqual(t.cell(x + 1, y).fg, "cyan")   # "\>" in light cyan
        self.assertTrue(t.cell(x + 1, y).bold)
        qx, qy = t.find('"?"')
        self.assertEqual(t.cell(qx, qy).fg, "green")   # light green
        self.assertTrue(t.cell(qx, qy).bold)

        # The status row: the caller's name, and the clock on the status colours
        # (white on blue from kiv.cfg); MAXTIME 60 caps the test user's 120 minutes.
        self.assertTrue(t.wait_for(lambda s: "I LOVE GRAVENHOLT" in s.row(25)), t.row(25))
        self.assertTrue(t.wait_for(lambda s: s.row(25)[73:78].strip() in
                                   ("60:00", "59:59", "59:58", "59:57")), t.row(25))
        self.assertEqual(t.cell(1, 25).bg, "blue")
        self.assertEqual(t.cell(1, 25).fg, "white")
        self.assertTrue(t.cell(1, 25).bold)

        # A refused line.
        t.type("dir a:\r")
        self.assertTrue(t.wait_for_text("Invalid syntax."), t.text())
        ix, iy = t.find("Invalid syntax.")
        self.assertEqual(t.cell(ix, iy).fg, "red")
        self.assertIn("DIR A:", t.text().upper())

        # A word that names no command.
        t.type("foo\r")
        self.assertTrue(t.wait_for_text("Bad command or filename"), t.text())

        t.type("exit\r")
        self.assertEqual(t.wait_exit(), 0)
        # The terminal is given back in its cooked mode.
        lflag = termios.tcgetattr(t.master)[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO)

        with open(os.path.join(self.dir, "kiv.log"), "rb") as f:
            log = f.read().decode("latin-1").split("\r\n")
        self.assertEqual(log[0], "-" * 20)
        self.assertEqual(log[1], "User Name : I LOVE GRAVENHOLT")
        self.assertEqual(log[2], "User ID   : 1")
        self.assertTrue(log[3].startswith("Entered   : "))
        self.assertEqual(log[4], "Command : DIR A:")
        self.assertTrue(log[5].startswith("Exited    : "), log)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "users", "1", "uploads")))

    def test_hangup_of_the_terminal_ends_the_door(self):
        t = self.term
        self.assertTrue(t.wait_for_text("1\\>"), t.text())
        os.killpg(t.process.pid, 1)  # SIGHUP, as when the sysop's terminal goes away
        self.assertEqual(t.wait_exit(5.0), 0)


class LocalLogon(unittest.TestCase):
    """The local logon's question is edited with the terminal's own keys:
    Backspace (DEL), Home and the cursor keys, as at the caller's prompt."""

    def test_the_name_is_edited_with_the_editing_keys(self):
        door = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door], check=True)
        term = PtyScreen([KIV, "/L"], cwd=door)
        self.addCleanup(term.close)
        self.assertTrue(term.wait_for_text("Please enter your name"), term.text())
        # "jne doex", Backspace, Home, Right, "a": JANE DOE.
        term.type("jne doex\x7f\x1bOH\x1bOCa")
        self.assertTrue(term.wait_for_text(">jane doe"), term.text())
        term.type("\r")
        self.assertTrue(term.wait_for_text("1\\>"), term.text())
        term.type("exit\r")
        self.assertEqual(term.wait_exit(), 0)
        with open(os.path.join(door, "kiv.log"), encoding="latin-1") as f:
            self.assertIn("User Name : JANE DOE", f.read())


class SixteenColourTerminal(unittest.TestCase):
    """A terminal with 16 colours gets the bright ones as colours of their own,
    and the door leaves it with exit code 0: under leak detection, too, the
    colour set-up leaves nothing behind."""

    def test_bright_colours_and_a_clean_exit(self):
        door = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door], check=True)
        term = PtyScreen([KIV, "/F"], cwd=door, env={"TERM": "xterm-256color"})
        self.addCleanup(term.close)
        self.assertTrue(term.wait_for_text("1\\>"), term.text())
        self.assertIn(b"\x1b[36m\x1b[40m1\x1b[96m\x1b[40m\\>", term.raw)  # cyan, light cyan
        term.type("exit\r")
        self.assertEqual(term.wait_exit(), 0)


class RuntimeFailure(unittest.TestCase):
    def test_a_caller_directory_that_cannot_be_made_ends_with_errno(self):
        door = tempfile.mkdtemp(prefix="kive2e.")
        try:
            subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door],
                           check=True)
            with open(os.path.join(door, "users"), "w") as f:
                f.write("a file where the base directory should be\n")
            term = PtyScreen([KIV, "/F"], cwd=door)
            try:
                code = term.wait_exit(10.0)
                self.assertEqual(code, 20, term.text())  # ENOTDIR
                self.assertIn("Runtime error 20: Not a directory", term.text())
            finally:
                term.close()
        finally:
            shutil.rmtree(door, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
