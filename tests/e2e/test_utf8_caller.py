"""A caller whose terminal speaks UTF-8: kiv runs on standard input/output
with UTF8 in kiv.cfg (or /U), the caller's terminal is pyte decoding the
stream as UTF-8, and the help file is code page 437 with box drawing."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, CallerWithSysop, download_with_rz  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

# Code page 437: a box (0xDA 0xC4 0xBF, 0xB3, 0xC0 0xD9), a double rule
# (0xCD), shading (0xB0 0xB1 0xB2) and, under the topic CAF\x82 ("CAFé"),
# text with 0x82 and the pound sign 0x9C.
HELP_TXT = (b"Help topics: BOX CAF\x82\r\n"
            b"@#BOX\r\n"
            b"\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF\r\n"
            b"\xB3 KIV  \xB3\r\n"
            b"\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9\r\n"
            b"\xCD\xCD\xCD \xB0\xB1\xB2\r\n"
            b"@#CAF\x82\r\n"
            b"Caf\x82 au lait: \x9C1\r\n")

BOX_ROWS = ["\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2510",
            "\u2502 KIV  \u2502",
            "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2518",
            "\u2550\u2550\u2550 \u2591\u2592\u2593"]


class Utf8Caller(unittest.TestCase):
    def start(self, config, argv=(), caller_class=CallerLine):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"] + config)
        self.addCleanup(door.remove)
        door.write("help.txt", HELP_TXT)
        caller = caller_class([KIV, *argv], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text("1\\>", timeout=15), caller.text())
        return door, caller

    def show_box(self, caller):
        caller.type("help box\r")
        self.assertTrue(caller.wait_for_text(BOX_ROWS[-1]), caller.text())
        shown = [row.rstrip() for row in caller.screen.display]
        for row in BOX_ROWS:
            self.assertIn(row, shown, caller.text())

    def test_help_text_and_typed_names_cross_as_utf8(self):
        door, c = self.start(["UTF8"])
        self.show_box(c)

        # "é" typed in UTF-8 reaches the command as CP437 0x82: the topic is
        # found, and its text comes back as UTF-8.
        c.type("help caf\u00e9\r".encode("utf-8"))
        self.assertTrue(c.wait_for_text("Caf\u00e9 au lait: \u00a31"), c.text())
        self.assertIn("1\\>help caf\u00e9", c.text())  # the echo, in UTF-8 again

        # No CP437 form: "?".
        c.type("help \u65e5\u672c\r".encode("utf-8"))
        self.assertTrue(c.wait_for_text("No help available for ??"), c.text())

        # A new name typed in UTF-8 is the CP437 name on disk, and DIR shows
        # it to the caller in UTF-8.
        home = os.path.join(door.path, "users", "1")
        with open(os.path.join(home, "menu.txt"), "wb") as f:
            f.write(b"today\r\n")
        c.type("ren menu.txt caf\u00e9.txt\r".encode("utf-8"))
        self.assertTrue(c.wait_for_text("rename MENU.TXT to CAF\u00e9.TXT?"), c.text())
        c.type("y")
        c.type("dir\r")
        self.assertTrue(c.wait_for_text("CAF\u00e9"), c.text())
        self.assertEqual(sorted(os.listdir(os.fsencode(home))), [b"CAF\x82.TXT", b"uploads"])

        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)
        self.assertIn(b"Command   : REN MENU.TXT CAF\x82.TXT\r\n", door.read("kiv.log"))
        # Everything the door sent is UTF-8: the terminal showed no
        # replacement character, and no CP437 byte went out raw.
        c.raw.decode("utf-8")
        self.assertNotIn("\ufffd", c.text())

    def test_the_u_switch_does_the_same(self):
        _, c = self.start([], ["/U"])
        self.show_box(c)
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)

    def test_without_utf8_the_caller_gets_code_page_437(self):
        _, c = self.start([])
        c.type("help box\r")
        self.assertTrue(c.wait_for(lambda s: b"\xC0\xC4" in s.raw), c.raw[-200:])
        self.assertIn(b"\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF\r\n", c.raw)
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)

    def test_a_download_passes_the_codec_untouched(self):
        if not shutil.which("rz"):
            self.skipTest("lrzsz is not installed")
        door, c = self.start(["UTF8"])
        # Every byte value, CP437's box characters among them, in runs and
        # random: Zmodem's bytes are not text, and not one may be translated.
        download_with_rz(self, c, door.path, "bytes.bin",
                         bytes(range(256)) * 64 + b"\xc4" * 4096 + os.urandom(60_000))
        self.assertTrue(c.wait_for(lambda s: s.text().count("1\\>") >= 2), c.text())
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)

    def sysop_rows_after_help_box(self, config):
        _, c = self.start(config, caller_class=CallerWithSysop)
        c.type("help box\r")
        self.assertTrue(c.wait_for(lambda s: s.text().count("1\\>") >= 2), c.text())
        self.assertTrue(c.sysop.wait_for_text(BOX_ROWS[-1]), c.sysop.text())
        rows = [row.rstrip() for row in c.sysop.screen.display[:12]]
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)
        return rows

    # The sysop's terminal shows the door's CP437 screen as it did before.
    def test_the_local_screen_is_the_same_either_way(self):
        shown = self.sysop_rows_after_help_box(["UTF8"])
        for row in BOX_ROWS:
            self.assertIn(row, shown)
        self.assertEqual(shown, self.sysop_rows_after_help_box([]))

if __name__ == "__main__":
    unittest.main(verbosity=2)
