"""The Debian package as a sysop meets it: built by CPack (make deb builds
the same target), checked by lintian, unpacked into a scratch root, where the
installed kiv reports its version and the installed kiv-newdoor lays out a
door in which the test user has one local session."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from installed import (EXPECTED_FILES, OPTIONAL_FILES, SAMPLE_FILES,  # noqa: E402
                       assert_sample_copy, built_version, files_below)
from ptyscreen import PtyScreen  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, check=True, **kwargs).stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = built_version(os.path.join(BUILD, "kiv"))
        arch = run(["dpkg", "--print-architecture"]).strip()
        cls.deb = os.path.join(BUILD, f"kiv_{cls.version}_{arch}.deb")
        if os.path.exists(cls.deb):
            os.remove(cls.deb)
        run(["cmake", "--build", BUILD, "--target", "package"])
        cls.root = tempfile.mkdtemp(prefix="kivdeb.")
        run(["dpkg", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "kiv")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Maintainer"), "KIV developers <kiv@example.org>")
        self.assertIn("libncursesw6", self.field("Depends"))
        description = self.field("Description").splitlines()
        self.assertGreater(len(description), 2)  # a synopsis and a paragraph or two

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--fail-on", "error", self.deb],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("E:", result.stdout)

    def test_the_files_below_usr(self):
        installed = files_below(os.path.join(self.root, "usr"))
        self.assertEqual(installed - OPTIONAL_FILES, EXPECTED_FILES)
        self.assertEqual(files_below(self.root), {"usr/" + name for name in installed})

    def test_installed_kiv_reports_its_version(self):
        out = run([os.path.join(self.root, "usr/bin/kiv"), "--version"])
        self.assertEqual(out, f"kiv {self.version}\n")

    def test_a_door_laid_out_by_the_installed_kiv_newdoor_serves_a_local_session(self):
        door = tempfile.mkdtemp(prefix="kivdeb.door.")
        self.addCleanup(shutil.rmtree, door, True)
        run([os.path.join(self.root, "usr/bin/kiv-newdoor"), door])
        assert_sample_copy(self, door)

        term = PtyScreen([os.path.join(self.root, "usr/bin/kiv"), "/F"], cwd=door)
        self.addCleanup(term.close)
        self.assertTrue(term.wait_for_text("1\\>"), "no prompt:\n" + term.text())
        self.assertTrue(term.wait_for(lambda s: "I LOVE GRAVENHOLT" in s.row(25)), term.row(25))
        term.type("dir\r")
        self.assertTrue(term.wait_for_text("Volume in drive BBS is KIV"), term.text())
        term.type("exit\r")
        self.assertEqual(term.wait_exit(), 0, term.text())
        self.assertEqual(files_below(door) - set(SAMPLE_FILES), {"kivuser.dat", "kiv.log"})
        self.assertTrue(os.path.isdir(os.path.join(door, "users", "1", "uploads")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
