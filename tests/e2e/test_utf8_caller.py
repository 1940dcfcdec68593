"""A caller whose terminal speaks UTF-8 (UTF8 in kiv.cfg, or /U): the door's
code page 437 text reaches the screen, pyte decoding the stream as UTF-8, as
the right Unicode characters; what the caller types in UTF-8 reaches the
commands as code page 437; a Zmodem download passes untouched."""

import os
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, download  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
CONFIG = ["FOSSIL", "BBSTYPE DOORSYS", "STATFORE 15", "STATBACK 1"]
PROMPT = "1\\>"

# A help topic drawn in code page 437's box and block characters.
BOX = ["┌──────────┐",
       "│ KIV Help │",
       "╞══════════╡",
       "║ ░▒▓█ ▀▄▌ ║",
       "└──────────┘"]
HELP_TXT = ["Help topics: BOX", "@#BOX"] + BOX + ["@#END"]


class Utf8Caller(unittest.TestCase):
    def start(self, config_extra, switches):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, CONFIG + config_extra)
        self.addCleanup(door.remove)
        door.write("help.txt", "".join(line + "\r\n" for line in HELP_TXT).encode("cp437"))
        caller = CallerLine([KIV] + switches, cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        return door, caller

    def test_box_drawing_help_shows_as_unicode(self):
        for how, config_extra, switches in (("UTF8 keyword", ["UTF8"], []),
                                            ("/U switch", [], ["/U"])):
            with self.subTest(how):
                door, c = self.start(config_extra, switches)
                c.type("help box\r")
                self.assertTrue(c.wait_for_text(BOX[-1]), c.text())
                rows = [row.rstrip() for row in c.screen.display]
                start = rows.index(BOX[0])
                self.assertEqual(rows[start:start + len(BOX)], BOX, c.text())
                c.raw.decode("utf-8")  # every byte so far is UTF-8, none raw code page 437
                self.assertIn("┌".encode(), c.raw)
                c.type("exit\r")
                self.assertEqual(c.wait_exit(), 0)

    def test_typed_name_reaches_the_command_as_cp437_and_zmodem_is_untouched(self):
        door, c = self.start(["UTF8"], [])
        home = os.path.join(door.path, "users", "1")
        with open(os.path.join(home, "plan.txt"), "w") as f:
            f.write("menu\n")
        c.type("ren plan.txt café.txt\r".encode("utf-8"))
        self.assertTrue(c.wait_for_text("to CAFé.TXT?"), c.text())
        c.type("y")
        self.assertTrue(c.wait_for(lambda s: s.text().count(PROMPT) >= 2), c.text())
        names = os.listdir(home.encode())
        self.assertIn("CAFé.TXT".encode("cp437"), names)  # é is 0x82 there

        if not shutil.which("rz"):
            self.skipTest("lrzsz is not installed")
        data = bytes(range(256)) * 64 + random.Random(3).randbytes(60_000)
        self.assertTrue(download(self, c, home, "bytes.bin", data) == data,
                        "the download differs")
        self.assertTrue(c.wait_for(lambda s: s.text().count(PROMPT) >= 3), c.text())
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
