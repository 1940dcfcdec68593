"""Files past Zmodem's reach through the door: a caller who asks SZ for a
file of 4 GiB or more is told why nothing comes, and the prompt is back.
The file is sparse, so nothing of its size is written."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


class LargeFiles(unittest.TestCase):
    def test_a_file_of_4_gib_is_refused_with_a_line(self):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        c = CallerLine([KIV], cwd=door.path)
        self.addCleanup(c.close)
        self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
        with open(os.path.join(door.path, "users", "1", "huge.bin"), "wb") as f:
            f.truncate(1 << 32)
        c.type("sz huge.bin\r")
        self.assertTrue(c.wait_for_text("That file is too large to send (4 GB at most).",
                                        timeout=20), c.text())
        self.assertTrue(c.wait_for(lambda s: s.text().count("1\\>") >= 2), c.text())
        self.assertNotIn(b"\x18C\x04", c.raw)  # no offer went out
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
