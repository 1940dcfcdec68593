"""--help (-h, /?) and --version of kiv, kivcfg, kivz and kivmon: the text on
standard output, exit code 0, and nothing else: no file made or changed in the
directory they run in (a door directory or an empty one), no terminal set up.
kiv-newdoor answers --version too, from the source tree and as installed."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from installed import ROOT, built_version, snapshot  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
PROGRAMS = ("kiv", "kivcfg", "kivz", "kivmon")


class InfoSwitches(unittest.TestCase):
    def setUp(self):
        self.version = built_version(os.path.join(BUILD, "kiv"))
        self.empty = tempfile.mkdtemp(prefix="kivinfo.")
        self.door = tempfile.mkdtemp(prefix="kivinfo.")
        self.addCleanup(shutil.rmtree, self.empty, True)
        self.addCleanup(shutil.rmtree, self.door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), self.door], check=True)

    def expected(self, program, switch):
        return f"{program} {self.version}\n" if switch == "--version" else f"usage: {program}"

    def test_each_program_answers_and_leaves_the_directory_alone(self):
        for program in PROGRAMS:
            # After a switch of the door's own, too: the answer wins wherever it stands.
            for args in (["--help"], ["-h"], ["/?"], ["--version"], ["/F", "--version"]):
                for cwd in (self.empty, self.door):
                    with self.subTest(program=program, args=args, cwd=cwd):
                        before = snapshot(cwd)
                        result = subprocess.run([os.path.join(BUILD, program)] + args, cwd=cwd,
                                                stdin=subprocess.DEVNULL, capture_output=True,
                                                text=True, timeout=10)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(result.stderr, "")
                        if args[-1] == "--version":
                            self.assertEqual(result.stdout, self.expected(program, args[-1]))
                        else:
                            self.assertTrue(result.stdout.startswith(self.expected(program, "--help")),
                                            result.stdout)
                        self.assertEqual(snapshot(cwd), before)

    def test_kiv_newdoor_names_the_version_of_the_build(self):
        for script in (os.path.join(ROOT, "scripts", "kiv-newdoor"),
                       os.path.join(BUILD, "kiv-newdoor")):
            with self.subTest(script=script):
                result = subprocess.run([script, "--version"], cwd=self.empty,
                                        capture_output=True, text=True, timeout=10)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, f"kiv-newdoor {self.version}\n", ""))
                self.assertEqual(os.listdir(self.empty), [])

    def test_at_a_terminal_nothing_but_the_text_reaches_it(self):
        # A program that set up its screen would send escape sequences first.
        for program in PROGRAMS:
            with self.subTest(program=program):
                term = PtyScreen([os.path.join(BUILD, program), "--version"], cwd=self.door)
                self.addCleanup(term.close)
                self.assertEqual(term.wait_exit(), 0)
                self.assertEqual(term.raw, f"{program} {self.version}\r\n".encode())


if __name__ == "__main__":
    unittest.main(verbosity=2)
