"""The conventions a sysop expects of the programs: kiv's usage for -h and /?,
an unknown switch refused before anything starts, a local logon left with
ESC or Ctrl-C, and kivmon started where there is no door."""

import os
import shutil
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doordir import ROOT  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
KIVMON = os.path.join(os.path.dirname(KIV or ""), "kivmon")


def snapshot(folder):
    return sorted(os.listdir(folder))


class Conventions(unittest.TestCase):
    def setUp(self):
        self.door = tempfile.mkdtemp(prefix="kive2e.conv.")
        self.addCleanup(shutil.rmtree, self.door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), self.door], check=True)

    def run_kiv(self, *args):
        return subprocess.run([KIV] + list(args), cwd=self.door, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=10)

    def test_h_and_slash_question_mark_print_the_usage(self):
        for switch in ("-h", "/?"):
            with self.subTest(switch=switch):
                before = snapshot(self.door)
                run = self.run_kiv("/F", switch)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertTrue(run.stdout.startswith("usage: kiv [/switch ...]\n"), run.stdout)
                self.assertIn("/N<n>       node number, 1 to 65535", run.stdout)
                self.assertEqual(snapshot(self.door), before)

    def test_an_unknown_switch_is_refused_with_the_usage(self):
        for switch in ("--verbose", "/Q", "-f"):
            with self.subTest(switch=switch):
                before = snapshot(self.door)
                run = self.run_kiv("/F", switch)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertTrue(run.stderr.startswith(
                    "kiv: unknown switch %s\nusage: kiv [/switch ...]\n" % switch), run.stderr)
                self.assertEqual(snapshot(self.door), before)  # no run/, no kiv.log

    def test_at_a_terminal_the_refusal_is_all_that_is_written(self):
        term = PtyScreen([KIV, "/F", "--verbose"], cwd=self.door)
        self.addCleanup(term.close)
        self.assertEqual(term.wait_exit(), 2)
        self.assertTrue(term.raw.startswith(b"kiv: unknown switch --verbose\r\nusage: kiv"),
                        term.raw[:200])
        self.assertNotIn(b"\x1b", term.raw)  # no screen was set up

    def test_the_local_logon_is_left_with_escape_or_ctrl_c(self):
        # The last name is asked when the answer gives a first name only.
        for typed in ("\x1b", "\x03", "Ann\r\x1b"):
            with self.subTest(typed=typed):
                term = PtyScreen([KIV, "/L"], cwd=self.door)
                self.addCleanup(term.close)
                self.assertTrue(term.wait_for_text("Please enter your name below"), term.text())
                for key in typed.split("\r")[:-1]:
                    term.type(key + "\r")
                    self.assertTrue(term.wait_for_text("Please enter your last name:"),
                                    term.text())
                term.type(typed.split("\r")[-1])
                self.assertEqual(term.wait_exit(5), 0, term.text())
                lflag = termios.tcgetattr(term.master)[3]
                self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO)
                self.assertFalse(os.path.exists(os.path.join(self.door, "run", "node1.sock")))
                self.assertNotIn("kivuser.dat", os.listdir(self.door))  # nobody registered

    def test_kivmon_names_what_is_missing(self):
        empty = tempfile.mkdtemp(prefix="kive2e.conv.")
        self.addCleanup(shutil.rmtree, empty, True)
        missing = os.path.join(empty, "no such door")
        no_door = ("kivmon: %s is no door directory: it holds no kiv.cfg, mirvox.ctl, kiv.dat "
                   "or kivuser.dat (-d DIR names the door directory)\n" % os.path.realpath(empty))
        no_folder = ("kivmon: no door directory %s: No such file or directory\n" % missing)
        for args, cwd, message in (([], empty, no_door), (["3"], empty, no_door),
                                   (["-d", missing], self.door, no_folder),
                                   (["-d", missing, "3"], self.door, no_folder)):
            with self.subTest(args=args, cwd=cwd):
                run = subprocess.run([KIVMON] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=10)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, "", message))
        # A door directory with nobody on is what it always was.
        for cwd, args in ((self.door, []), (empty, ["-d", self.door])):
            run = subprocess.run([KIVMON] + args, cwd=cwd, capture_output=True, text=True,
                                 timeout=10)
            self.assertEqual((run.returncode, run.stdout, run.stderr),
                             (0, "no sessions running\n", ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
