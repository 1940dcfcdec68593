"""A sysop runs `kiv /F` in a terminal: the local screen, a refused line, EXIT."""

import errno
import os
import shutil
import termios
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyscreen import PtyScreen, wake_ups_per_second  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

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


def unknown_terminal_type():
    """xterm-kitty, as a sysop meets it without ncurses-term, unless this
    machine knows it."""
    known = subprocess.run(["infocmp", "xterm-kitty"], capture_output=True).returncode == 0
    return "kiv-unknown-terminal" if known else "xterm-kitty"


class NoUsableTerminal(unittest.TestCase):
    """A local session needs the terminal kiv was started in. Without one kiv
    says why and exits with ENOTTY at once, rather than wait for keys that
    cannot come."""

    def setUp(self):
        self.door = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, self.door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), self.door], check=True)

    def in_a_terminal(self, argv, **options):
        term = PtyScreen(argv, cwd=self.door, **options)
        self.addCleanup(term.close)
        code = term.wait_exit(10.0)
        return code, term.text().strip()

    def detached(self, argv):
        run = subprocess.run(argv, cwd=self.door, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             start_new_session=True, timeout=10)
        return run.returncode, run.stderr.decode("latin-1").strip()

    def test_the_local_session_is_refused_with_the_reason(self):
        term = unknown_terminal_type()
        cases = [
            ("kiv /F </dev/null in a terminal",
             lambda: self.in_a_terminal([KIV, "/F"], stdin=subprocess.DEVNULL),
             "standard input is not a terminal"),
            ("kiv /L with no terminal at all", lambda: self.detached([KIV, "/L"]),
             "standard input is not a terminal"),
            (f"kiv /F with TERM={term}",
             lambda: self.in_a_terminal([KIV, "/F"], env={"TERM": term}),
             f"TERM={term} is unknown"),
        ]
        for what, run, why in cases:
            with self.subTest(what):
                code, shown = run()
                self.assertEqual(code, errno.ENOTTY, shown)
                self.assertEqual(shown, f"kiv: the local session needs a terminal ({why})")


class FailureAtTheSysopsTerminal(unittest.TestCase):
    """tmux keeps an alternate screen as a terminal does: a failure shown on
    the local screen would go with it, so it is said again on the terminal
    given back."""

    def test_the_reason_stays_once_the_local_screen_is_gone(self):
        if not shutil.which("tmux"):
            self.skipTest("tmux is not installed")
        door = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door], check=True)
        with open(os.path.join(door, "kiv.cfg"), "wb") as f:
            f.write(b"STATUS YES\r\n")
        pane = TmuxPane(["sh", "-c", 'echo before; "$0"; echo "exit $?"', KIV], cwd=door)
        self.addCleanup(pane.close)
        self.assertEqual(pane.wait_end(15), 0, pane.final_text())
        shown = [row for row in pane.final_text().split("\n") if row.strip()]
        self.assertEqual(shown[:3], ["before",
                                     "kiv: kiv.cfg line 1: STATUS takes ON or OFF, not YES",
                                     "exit 22"])


class ShortTerminal(unittest.TestCase):
    """On the usual 80x24 the status line is the terminal's last row: the
    local screen's top row gives way, not the sysop's line."""

    def test_the_status_line_is_the_last_row_at_80x24(self):
        door = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door], check=True)
        term = PtyScreen([KIV, "/F"], cwd=door, rows=24)
        self.addCleanup(term.close)
        self.assertTrue(term.wait_for(lambda s: "I LOVE GRAVENHOLT" in s.row(24)), term.text())
        self.assertTrue(term.row(24).rstrip().endswith(("60:00", "59:59", "59:58")), term.row(24))
        self.assertIn("1\\>", term.text())
        self.assertEqual(term.screen.cursor.y + 1, term.find("1\\>")[1])
        # A listing that fills the screen scrolls above the status line.
        for _ in range(15):
            term.type("foo\r")
        self.assertTrue(term.wait_for(lambda s: s.text().count("Bad command") >= 11),
                        term.text())
        self.assertTrue(term.wait_for(lambda s: s.row(23).startswith("1\\>")), term.text())
        self.assertIn("I LOVE GRAVENHOLT", term.row(24))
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
