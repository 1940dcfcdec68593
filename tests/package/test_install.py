"""The installation (`make install DESTDIR=... PREFIX=...` runs this same
`cmake --install`, with DESTDIR in its environment) lays out the programs, the manual
pages, the sample door, kiv-try's systemd units and the documentation, and the
installed kiv-newdoor lays out a door from that sample and refuses to overwrite a
door's records. `make install` in a fresh build folder builds the programs
without GoogleTest and asks for no test tool."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed import (EXECUTABLES, EXPECTED_FILES, OPTIONAL_FILES, ROOT,  # noqa: E402
                       SAMPLE, SAMPLE_FILES, assert_sample_copy, files_below, read_bytes,
                       snapshot, unit_settings)

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
PREFIX = "/opt/kivtest"


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="kivinstall.")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=cls.destdir))
        cls.prefix = cls.destdir + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)

    def test_the_files_below_the_prefix_and_nothing_else(self):
        installed = files_below(self.prefix)
        # DESTDIR holds the prefix and nothing beside it.
        self.assertEqual(files_below(self.destdir),
                         {os.path.join(PREFIX.lstrip("/"), name) for name in installed})
        self.assertEqual(installed - OPTIONAL_FILES, EXPECTED_FILES)
        for name in EXECUTABLES:
            self.assertTrue(os.access(os.path.join(self.prefix, name), os.X_OK), name)
        assert_sample_copy(self, os.path.join(self.prefix, "share/kiv/door"))

    def test_the_installed_programs_report_the_version_of_the_build(self):
        out = subprocess.run([os.path.join(self.prefix, "bin/kiv"), "--version"],
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual(out, subprocess.run([os.path.join(BUILD, "kiv"), "--version"],
                                             capture_output=True, text=True).stdout)

    def test_the_socket_unit_starts_the_kiv_try_of_the_prefix(self):
        service = unit_settings(os.path.join(self.prefix, "lib/systemd/system/kiv-try@.service"))
        self.assertEqual(service["ExecStart"].split()[0], PREFIX + "/bin/kiv-try")

    def newdoor(self, door):
        return subprocess.run([os.path.join(self.prefix, "bin/kiv-newdoor"), door],
                              capture_output=True, text=True)

    def test_kiv_newdoor_lays_out_the_sample_and_keeps_a_control_file(self):
        top = tempfile.mkdtemp(prefix="kivdoor.")
        self.addCleanup(shutil.rmtree, top, True)
        door = os.path.join(top, "a", "door")  # made with its parents
        self.assertEqual(self.newdoor(door).returncode, 0)
        self.assertEqual(files_below(door), set(SAMPLE_FILES))
        assert_sample_copy(self, door)

        other = os.path.join(top, "other")
        os.mkdir(other)
        with open(os.path.join(other, "kiv.cfg"), "w") as f:
            f.write("FOSSIL\nBBSTYPE DOORSYS\n")
        self.assertEqual(self.newdoor(other).returncode, 0)
        with open(os.path.join(other, "kiv.cfg")) as f:
            self.assertEqual(f.read(), "FOSSIL\nBBSTYPE DOORSYS\n")
        self.assertEqual(files_below(other), set(SAMPLE_FILES))

    def test_kiv_newdoor_refuses_a_door_that_holds_records(self):
        for record in ("kiv.dat", "kivuser.dat"):
            with self.subTest(record=record):
                door = tempfile.mkdtemp(prefix="kivdoor.")
                self.addCleanup(shutil.rmtree, door, True)
                with open(os.path.join(door, record), "wb") as f:
                    f.write(b"the sysop's own records")
                before = snapshot(door)
                result = self.newdoor(door)
                self.assertEqual(result.returncode, 1)
                self.assertIn(record, result.stderr)
                self.assertEqual(snapshot(door), before)  # nothing written, nothing added


class MakeInstall(unittest.TestCase):
    # What a sysop needs to build and install kiv, and nothing of the tests'.
    TEST_TOOLS = ("libgtest-dev", "libgmock-dev", "clang", "nodejs", "npm", "lintian", "tmux",
                  "python3-pyte", "lrzsz", "debhelper")

    def test_make_install_asks_for_no_test_tool(self):
        planned = subprocess.run(["make", "-n", "-C", ROOT, "install"], capture_output=True,
                                 text=True, check=True).stdout
        packages = planned.split("for p in ", 1)[1].split(";", 1)[0].split()
        self.assertIn("libncurses-dev", packages)
        self.assertEqual([tool for tool in self.TEST_TOOLS if tool in packages], [])

    def test_a_fresh_build_folder_builds_the_programs_without_googletest(self):
        top = tempfile.mkdtemp(prefix="kivmake.")
        self.addCleanup(shutil.rmtree, top, True)
        build, stage = os.path.join(top, "build"), os.path.join(top, "stage")
        # With GoogleTest out of CMake's reach a build of the tests would fail.
        flags = "-DKIV_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE"
        result = subprocess.run(["make", "-C", ROOT, "install", "BUILD=" + build,
                                 "PREFIX=" + PREFIX, "DESTDIR=" + stage, "CMAKE_FLAGS=" + flags],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertEqual(files_below(stage + PREFIX) - OPTIONAL_FILES, EXPECTED_FILES)
        self.assertFalse(os.path.exists(os.path.join(build, "tests")))


class SourceTree(unittest.TestCase):
    def test_the_source_tree_script_finds_the_sample_beside_it(self):
        door = tempfile.mkdtemp(prefix="kivdoor.")
        self.addCleanup(shutil.rmtree, door, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door], check=True)
        self.assertEqual(files_below(door), set(SAMPLE_FILES))

    def test_the_sample_settings_are_the_documented_defaults(self):
        record = read_bytes(os.path.join(SAMPLE, "kiv.dat"))
        self.assertEqual(len(record), 264)
        self.assertEqual(record[:7], b"\x06users\\")
        self.assertEqual(record[7:256], bytes(249))
        # reserved, MaxUserSize, LogUsers, NextUserId
        self.assertEqual(struct.unpack("<BiBH", record[256:]), (0, 10000000, 1, 1))


if __name__ == "__main__":
    unittest.main(verbosity=2)
