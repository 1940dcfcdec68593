"""The Debian package as a sysop meets it: built from debian/ by
dpkg-buildpackage (packaging/build-deb, which make deb runs), checked by
lintian with every tag it knows shown (info, pedantic and experimental ones
too) and none left but the overrides, each of which gives its reason;
unpacked into a scratch root, where the installed kiv reports its version,
the installed kiv-newdoor lays out a door in which the test user has one
local session, and the socket units start the installed kiv-try for a
telnet caller."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from installed import (OPTIONAL_FILES, PACKAGE_FILES, ROOT, SAMPLE_FILES,  # noqa: E402
                       assert_sample_copy, build_packages, built_version, files_below,
                       unit_settings)
from kiv_try_process import SocketActivated  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402
from telnet_caller import TelnetCaller  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
OVERRIDES = ("debian/kiv.lintian-overrides", "debian/source/lintian-overrides")


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, check=True, **kwargs).stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = built_version(os.path.join(BUILD, "kiv"))
        arch = run(["dpkg", "--print-architecture"]).strip()
        cls.out = tempfile.mkdtemp(prefix="kivdeb.")
        build_packages(cls.out)
        cls.deb = os.path.join(cls.out, f"kiv_{cls.version}_{arch}.deb")
        cls.changes = os.path.join(cls.out, f"kiv_{cls.version}_{arch}.changes")
        cls.root = os.path.join(cls.out, "root")
        run(["dpkg", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "kiv")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Maintainer"), "KIV developers <kiv@example.org>")
        depends = self.field("Depends")
        for package in ("libncursesw6", "python3"):  # python3 for kiv-try
            self.assertIn(package, depends)
        description = self.field("Description").splitlines()
        self.assertGreater(len(description), 2)  # a synopsis and a paragraph or two
        self.assertIn("kiv-try", self.field("Description"))

    def test_the_source_package_is_built_too(self):
        with open(os.path.join(self.out, f"kiv_{self.version}.dsc")) as f:
            self.assertIn(f"Version: {self.version}", f.read())
        listed = run(["tar", "-tJf", os.path.join(self.out, f"kiv_{self.version}.tar.xz")])
        for name in ("debian/rules", "debian/changelog", "debian/copyright", "LICENSE",
                     "CMakeLists.txt"):
            self.assertIn(f"kiv-{self.version}/{name}\n", listed)

    def test_lintian_shows_no_tag_at_all(self):
        # The .changes covers the source package, the .deb and its debug symbols.
        result = subprocess.run(["lintian", "--display-info", "--pedantic",
                                 "--display-experimental",
                                 "--fail-on", "error,warning,info,pedantic,experimental",
                                 self.changes], capture_output=True, text=True)
        self.assertEqual(result.stdout, "", result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_lintian_override_gives_its_reason(self):
        for path in OVERRIDES:
            with open(os.path.join(ROOT, path)) as f:
                text = f.read()
            with self.subTest(overrides=path):
                # Blocks of comment lines, each followed by the overrides it explains.
                blocks = re.split(r"\n\s*\n", text.strip())
                self.assertTrue(blocks)
                for block in blocks:
                    lines = block.splitlines()
                    reason = [line for line in lines if line.startswith("#")]
                    overrides = [line for line in lines if not line.startswith("#")]
                    self.assertTrue(reason and overrides, block)
                    self.assertTrue(lines[0].startswith("#"), block)

    def test_the_files_below_usr(self):
        installed = files_below(os.path.join(self.root, "usr"))
        self.assertEqual(installed - OPTIONAL_FILES, PACKAGE_FILES)
        self.assertEqual(files_below(self.root), {"usr/" + name for name in installed})

    def test_the_copyright_file_states_the_mit_licence(self):
        with open(os.path.join(self.root, "usr/share/doc/kiv/copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Copyright: 2027 the KIV developers", copyright)
        self.assertIn("License: Expat", copyright)  # DEP-5's name of the MIT licence
        # The licence's text, as LICENSE words it.
        with open(os.path.join(ROOT, "LICENSE")) as f:
            terms = f.read().split("Permission is hereby granted", 1)[1]
        flattened = " ".join(line.strip() for line in copyright.splitlines() if line != " .")
        self.assertIn(" ".join(terms.split()), " ".join(flattened.split()))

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

    def assert_units_verify(self, units, program):
        """systemd-analyze verify finds nothing to say of the units, with the
        service's program at its place in the unpacked files."""
        if not shutil.which("systemd-analyze"):
            return
        copies = tempfile.mkdtemp(prefix="kivdeb.units.")
        self.addCleanup(shutil.rmtree, copies, True)
        for name in ("kiv-try.socket", "kiv-try@.service"):
            with open(os.path.join(units, name)) as f:
                text = f.read().replace(program, self.root + program)
            with open(os.path.join(copies, name), "w") as f:
                f.write(text)
        result = subprocess.run(["systemd-analyze", "verify", "--man=no", "kiv-try.socket",
                                 "kiv-try@.service"], cwd=copies, capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    @unittest.skipUnless(shutil.which("systemd-socket-activate"), "needs systemd-socket-activate")
    def test_the_socket_units_start_the_installed_kiv_try_for_a_caller(self):
        units = os.path.join(self.root, "usr/lib/systemd/system")
        socket_unit = unit_settings(os.path.join(units, "kiv-try.socket"))
        service = unit_settings(os.path.join(units, "kiv-try@.service"))
        self.assertEqual(socket_unit["ListenStream"], "127.0.0.1:2323")  # loopback only
        self.assertEqual(socket_unit["Accept"], "yes")
        self.assertEqual(service["StandardInput"], "socket")
        self.assertEqual(service["StateDirectory"], "kiv-try")
        program, *arguments = service["ExecStart"].split()
        self.assertEqual(program, "/usr/bin/kiv-try")
        self.assertEqual(arguments, ["--inetd", "--door", "/var/lib/kiv-try"])
        self.assert_units_verify(units, program)

        # The service's command as systemd runs it, on the unpacked files: the
        # state directory in a scratch folder, kiv found beside kiv-try.
        state = tempfile.mkdtemp(prefix="kivdeb.state.")
        self.addCleanup(shutil.rmtree, state, True)
        door = state + arguments[-1]
        unit = SocketActivated([self.root + program] + arguments[:-1] + [door],
                               os.path.join(state, "journal"))
        self.addCleanup(unit.close)
        caller = TelnetCaller(unit.port)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text("Your name: "), caller.text() + unit.messages())
        caller.type("Wes Unit\r")
        self.assertTrue(caller.wait_for_text("1\\>", timeout=15), caller.text() + unit.messages())
        caller.type("exit\r")
        said, closed = caller.read_until_closed(15)
        self.assertTrue(closed, caller.text())
        self.assertIn(b"Thanks for trying KIV. Goodbye.", said)
        with open(os.path.join(door, "kiv.log"), "rb") as f:
            self.assertIn(b"User Name : WES UNIT", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
