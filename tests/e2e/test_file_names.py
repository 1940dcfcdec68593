"""Every name DIR shows is one the caller can type: an upload whose name
holds a blank is stored with "_" for it, and a name with blanks that the
sysop copied in is listed in double quotes and reached by typing it so. DIR
matches its filespec as DOS does and lists directories first, then files,
each by the name it shows. Names are stored in capitals, and two files of
one upload whose names differ only in case are both kept, the caller told
where. kiv runs on a socket as the caller's line, lrzsz's sz is the
caller's upload program and pyte the caller's screen."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402

KIV = None  # set by run_tests

HOME_PROMPT = "1\\>"
UPLOADS_PROMPT = "1\\UPLOADS\\>"
ZRINIT_SEEN = b"\x18B01"
# The date column of a long-form row.
DATE = r"\d\d/\d\d/\d{4} "


class FileNames(unittest.TestCase):
    def setUp(self):
        self.door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(self.door.remove)
        self.home = os.path.join(self.door.path, "users", "1")
        self.caller = CallerLine([KIV], cwd=self.door.path)
        self.addCleanup(self.caller.close)
        self.assertTrue(self.caller.wait_for_text(HOME_PROMPT, timeout=15), self.caller.text())

    def command(self, line, prompt):
        """Types a command line on a cleared screen and waits for the prompt
        after it; the screen's rows."""
        c = self.caller
        c.type("cls\r")
        self.assertTrue(c.wait_for(lambda s: s.row(1).startswith(prompt) and
                                   s.text().count(prompt) == 1), c.text())
        c.type(line + "\r")
        self.assertTrue(c.wait_for(lambda s: s.text().count(prompt) >= 2, timeout=20), c.text())
        return c.screen.display

    def listed(self, rows, name):
        """The long-form row that lists name."""
        matching = [row for row in rows if row.startswith(name)]
        self.assertEqual(len(matching), 1, "\n".join(rows))
        return matching[0]

    def test_an_upload_with_a_blank_and_a_sysops_file_with_blanks(self):
        c = self.caller
        sender = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, sender, True)
        with open(os.path.join(sender, "with space.txt"), "wb") as f:
            f.write(b"uploaded\n")
        with open(os.path.join(self.home, "my file.txt"), "wb") as f:
            f.write(b"copied in by the sysop\n")

        # The sysop's file is listed in quotes, its date in the column of the
        # names without blanks.
        rows = self.command("dir", HOME_PROMPT)
        self.assertRegex(self.listed(rows, '"MY FILE.TXT"'), '^"MY FILE.TXT"      ' + DATE)
        self.assertRegex(self.listed(rows, "UPLOADS"), "^UPLOADS            " + DATE)
        self.assertIn('[UPLOADS]      "MY FILE.TXT"',
                      "\n".join(self.command("dir /w", HOME_PROMPT)))

        # The upload: stored as WITH_SPACE.TXT and listed so, without quotes.
        c.type("cdup\r")
        self.assertTrue(c.wait_for_text(UPLOADS_PROMPT), c.text())
        c.type("rz\r")
        self.assertTrue(c.wait_for(lambda s: ZRINIT_SEEN in s.raw), c.raw[-200:])
        code, errors = c.run_peer(["sz", "-q", "with space.txt"], sender)
        self.assertEqual(code, 0, errors)
        uploads = os.path.join(self.home, "uploads")
        self.assertEqual(os.listdir(uploads), ["WITH_SPACE.TXT"])
        with open(os.path.join(uploads, "WITH_SPACE.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"uploaded\n")
        rows = self.command("dir", UPLOADS_PROMPT)
        self.assertRegex(self.listed(rows, "WITH_SPACE.TXT"), "^WITH_SPACE.TXT       " + DATE)

        # Typed in small letters, as DIR shows it: the upload is deleted.
        self.command("del with_space.txt", UPLOADS_PROMPT)
        self.assertEqual(os.listdir(uploads), [])

        # The sysop's file: two words without the quotes, one with them.
        c.type("home\r")
        self.assertTrue(c.wait_for_text(HOME_PROMPT), c.text())
        rows = self.command("del my file.txt", HOME_PROMPT)
        self.assertIn("File doesn't exist.", "\n".join(rows))
        self.assertIn("my file.txt", os.listdir(self.home))
        rows = self.command('del "my file.txt"', HOME_PROMPT)
        self.assertNotIn("File doesn't exist.", "\n".join(rows))
        self.assertNotIn("my file.txt", os.listdir(self.home))

        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)
        log = self.door.read("kiv.log").decode("latin-1")
        self.assertIn("Command   : DEL WITH_SPACE.TXT\r\n", log)
        self.assertIn('Command   : DEL "MY FILE.TXT"\r\n', log)

    def names_listed(self, line):
        """The names the long form of DIR lists, in order (names without
        blanks: the column's padding between base and extension is dropped)."""
        rows = self.command(line, HOME_PROMPT)
        found = (re.match(r"(.*?)\s*" + DATE, row) for row in rows)
        return [match.group(1).replace(" ", "") for match in found if match]

    def test_dir_matches_as_dos_and_lists_directories_then_files_by_the_name_shown(self):
        for name in ("README.TXT", "zeta.txt", "apple.txt", "B.DAT", "a.txt", "ab.txt",
                     "ABC.TXT", "noext"):
            with open(os.path.join(self.home, name), "wb") as f:
                f.write(b"x")
        os.mkdir(os.path.join(self.home, "Zdir"))
        cases = [
            ("dir", [".", "..", "UPLOADS", "ZDIR", "A.TXT", "AB.TXT", "ABC.TXT", "APPLE.TXT",
                     "B.DAT", "NOEXT", "README.TXT", "ZETA.TXT"]),
            # The names without an extension.
            ("dir *.", [".", "..", "UPLOADS", "ZDIR", "NOEXT"]),
            # A trailing "?" may match nothing.
            ("dir a?.txt", ["A.TXT", "AB.TXT"]),
        ]
        for line, names in cases:
            with self.subTest(line=line):
                self.assertEqual(self.names_listed(line), names)
        self.assertIn("[UPLOADS]      [ZDIR]         A.TXT",
                      "\n".join(self.command("dir /w", HOME_PROMPT)))
    def upload(self, *names, sender):
        c = self.caller
        c.type("rz\r")
        self.assertTrue(c.wait_for(lambda s: ZRINIT_SEEN in s.raw), c.raw[-200:])
        code, errors = c.run_peer(["sz", "-q", *names], sender)
        self.assertEqual(code, 0, errors)

    def test_names_that_differ_only_in_case_are_both_kept(self):
        c = self.caller
        sender = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, sender, True)
        contents = {"readme.txt": b"in small letters\n", "README.TXT": b"IN CAPITALS, LONGER\n"}
        for name, data in contents.items():
            with open(os.path.join(sender, name), "wb") as f:
                f.write(data)
        c.type("cdup\r")
        self.assertTrue(c.wait_for_text(UPLOADS_PROMPT), c.text())

        # One upload of both: the second is stored apart, and the caller told.
        self.upload("readme.txt", "README.TXT", sender=sender)
        told = "README.TXT came twice: the second is stored as README~89F43909.TXT."
        self.assertTrue(c.wait_for_text(told, timeout=20), c.text())
        uploads = os.path.join(self.home, "uploads")
        stored = {}
        for name in os.listdir(uploads):
            with open(os.path.join(uploads, name), "rb") as f:
                stored[name] = f.read()
        self.assertEqual(stored, {"README.TXT": contents["readme.txt"],
                                  "README~89F43909.TXT": contents["README.TXT"]})
        rows = self.command("dir", UPLOADS_PROMPT)
        self.listed(rows, "README  .TXT")  # as DOS lists an 8.3 name
        self.listed(rows, "README~89F43909.TXT")

        # From a later upload the name is here already: skipped, and told.
        self.upload("readme.txt", sender=sender)
        self.assertTrue(c.wait_for_text(
            "README.TXT was skipped: a file of that name is here already.", timeout=20), c.text())
        with open(os.path.join(uploads, "README.TXT"), "rb") as f:
            self.assertEqual(f.read(), contents["readme.txt"])
        self.assertEqual(len(os.listdir(uploads)), 2)


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"sz": "lrzsz"})
