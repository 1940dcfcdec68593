"""A sysop runs kivcfg in a terminal, sets the three values and saves them;
outside a door directory kivcfg asks first."""

import errno
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyscreen import PtyScreen  # noqa: E402

KIVCFG = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def config_bytes(base, reserved, max_size, log_users, next_id):
    """kiv.dat's one record: length byte and text in 256 bytes, then the fields."""
    text = base.encode("latin-1")
    return (bytes([len(text)]) + text + bytes(255 - len(text)) +
            struct.pack("<BiBH", reserved, max_size, log_users, next_id))


class Kivcfg(unittest.TestCase):
    def setUp(self):
        # A door directory laid out by hand: its control file and nothing else yet.
        self.dir = tempfile.mkdtemp(prefix="kivcfge2e.")
        with open(os.path.join(self.dir, "kiv.cfg"), "wb") as f:
            f.write(b"FOSSIL\r\nBBSTYPE DOORSYS\r\n")
        self.term = PtyScreen([KIVCFG], cwd=self.dir)

    def tearDown(self):
        self.term.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def type_and_wait(self, keys, text):
        self.term.type(keys)
        self.assertTrue(self.term.wait_for_text(text), self.term.text())

    def test_sets_base_size_and_log_then_saves(self):
        t = self.term
        self.assertTrue(t.wait_for_text("KIV Config"), t.text())
        self.assertIn("[B] Base User Directory       : users\\", t.text())
        self.assertIn("[M] Maximum User Size         : 10000000", t.text())
        self.assertIn("[L] Log users?                : TRUE", t.text())
        self.assertIn("\u2500" * 78, t.text())
        x, y = t.find("KIV Config")
        self.assertEqual((t.cell(x, y).fg, t.cell(x, y).bold), ("green", True))
        x, y = t.find("[S]")
        self.assertEqual((t.cell(x, y).fg, t.cell(x, y).bold), ("green", False))
        self.assertEqual((t.cell(x + 1, y).fg, t.cell(x + 1, y).bold), ("white", True))

        self.type_and_wait("b", ":>")
        self.type_and_wait("callers\r", "Base User Directory       : callers\\")
        self.type_and_wait("M", "Maximum number of bytes user can have in his directory")
        self.type_and_wait("5000000\r", "Maximum User Size         : 5000000")
        self.type_and_wait("l", "Log users?                : FALSE")
        t.type("s")
        self.assertEqual(t.wait_exit(), 0, t.text())
        self.assertIn("Configuration saved.", t.text())
        lflag = termios.tcgetattr(t.master)[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO)

        with open(self.path("kiv.dat"), "rb") as f:
            self.assertEqual(f.read(), config_bytes("callers\\", 0, 5000000, 0, 1))
        self.assertTrue(os.path.isdir(self.path("callers")))
        self.assertEqual(os.listdir(self.path("callers")), [])  # the probe is gone

    def test_quit_on_a_first_run_leaves_no_file(self):
        t = self.term
        self.assertTrue(t.wait_for_text("KIV Config"), t.text())
        t.type("lq")
        self.assertEqual(t.wait_exit(), 0, t.text())
        self.assertIn("Configuration NOT saved.", t.text())
        self.assertEqual(os.listdir(self.dir), ["kiv.cfg"])

    def test_a_base_directory_that_cannot_be_made_ends_with_errno(self):
        t = self.term
        self.assertTrue(t.wait_for_text("KIV Config"), t.text())
        self.type_and_wait("b", ":>")
        self.type_and_wait("none\\sub\r", ": none\\sub\\")
        t.type("s")
        self.assertEqual(t.wait_exit(), 2, t.text())  # ENOENT
        self.assertIn("Runtime error 2: No such file or directory", t.text())
        with open(self.path("kiv.dat"), "rb") as f:
            self.assertEqual(f.read(), config_bytes("none\\sub\\", 0, 10000000, 1, 1))


def file_size_limit(limit):
    """A child whose files cannot grow past limit bytes, as on a disk that is
    full: a write past it fails with EFBIG (SIGXFSZ, ignored, kills nothing)."""
    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limit_files


class FullDisk(unittest.TestCase):
    """A save that the disk cannot take: kivcfg ends with the error and
    kiv.dat is as it was before, whole, or still absent on a first run."""

    def test_a_failed_save_leaves_kiv_dat_as_it_was(self):
        old = config_bytes("callers\\", 0, 5000000, 0, 7)
        for before, limit in ((old, 200), (old, 0), (None, 200), (None, 0)):
            with self.subTest(kiv_dat="old" if before else "none", limit=limit):
                door = tempfile.mkdtemp(prefix="kivcfge2e.")
                self.addCleanup(shutil.rmtree, door, True)
                with open(os.path.join(door, "kiv.cfg"), "wb") as f:
                    f.write(b"FOSSIL\r\nBBSTYPE DOORSYS\r\n")
                if before:
                    with open(os.path.join(door, "kiv.dat"), "wb") as f:
                        f.write(before)
                term = PtyScreen([KIVCFG], cwd=door, preexec=file_size_limit(limit))
                self.addCleanup(term.close)
                self.assertTrue(term.wait_for_text("KIV Config"), term.text())
                term.type("b")
                self.assertTrue(term.wait_for_text(":>"), term.text())
                term.type("elsewhere\r")
                self.assertTrue(term.wait_for_text(": elsewhere\\"), term.text())
                term.type("s")
                self.assertEqual(term.wait_exit(), errno.EFBIG, term.text())
                self.assertIn("Runtime error %d: File too large" % errno.EFBIG, term.text())
                self.assertNotIn("Configuration saved.", term.text())
                names = sorted(os.listdir(door))
                if before:
                    with open(os.path.join(door, "kiv.dat"), "rb") as f:
                        self.assertEqual(f.read(), before)
                    self.assertEqual(names, ["kiv.cfg", "kiv.dat", "kivuser.dat"])
                else:
                    self.assertEqual(names, ["kiv.cfg", "kivuser.dat"])


class OutsideADoorDirectory(unittest.TestCase):
    """kivcfg started in a folder with none of the door's files."""

    def start(self):
        folder = tempfile.mkdtemp(prefix="kivcfge2e.")
        self.addCleanup(shutil.rmtree, folder, True)
        term = PtyScreen([KIVCFG], cwd=folder)
        self.addCleanup(term.close)
        self.assertTrue(term.wait_for_text("(Y/N)"), term.text())
        self.assertIn("This is no door directory (no kiv.cfg, mirvox.ctl, kiv.dat or "
                      "kivuser.dat):", term.text())
        self.assertIn(" " + os.path.realpath(folder), term.text())
        self.assertNotIn("[B]", term.text())
        return folder, term

    def test_no_or_escape_leaves_the_folder_as_it_was(self):
        for key in ("n", "\x1b"):
            with self.subTest(key=key):
                folder, term = self.start()
                term.type(key)
                self.assertEqual(term.wait_exit(), 1, term.text())
                self.assertIn("kivcfg: %s is no door directory; nothing written"
                              % os.path.realpath(folder), term.text())
                self.assertNotIn("Configuration", term.text())
                self.assertEqual(os.listdir(folder), [])

    def test_yes_opens_the_menu_and_saving_makes_the_door_there(self):
        folder, term = self.start()
        term.type("y")
        self.assertTrue(term.wait_for_text("[B] Base User Directory"), term.text())
        term.type("s")
        self.assertEqual(term.wait_exit(), 0, term.text())
        self.assertEqual(sorted(os.listdir(folder)), ["kiv.dat", "kivuser.dat", "users"])
class NoTerminal(unittest.TestCase):
    """kivcfg without a terminal it can use says why and exits with ENOTTY,
    having written nothing."""

    def test_kivcfg_refuses_to_run_without_a_terminal(self):
        door = tempfile.mkdtemp(prefix="kivcfge2e.")
        self.addCleanup(shutil.rmtree, door, True)
        run = subprocess.run([KIVCFG], cwd=door, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             start_new_session=True, timeout=10)
        self.assertEqual(run.returncode, errno.ENOTTY)
        self.assertEqual(run.stderr.decode(),
                         "kivcfg: the editor needs a terminal (standard input is not a terminal)\n")
        term = PtyScreen([KIVCFG], cwd=door, env={"TERM": "kiv-unknown-terminal"})
        self.addCleanup(term.close)
        self.assertEqual(term.wait_exit(), errno.ENOTTY, term.text())
        self.assertEqual(term.text().strip(),
                         "kivcfg: the editor needs a terminal (TERM=kiv-unknown-terminal is unknown)")
        self.assertEqual(os.listdir(door), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
