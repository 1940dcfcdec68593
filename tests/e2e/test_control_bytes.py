"""A caller on a link that drops raw control bytes (some serial lines under
software flow control, some telnet gateways): every one but those a text
session needs (BS, LF, CR, ESC) and ZDLE, without which no Zmodem frame
passes. With ESCCTL in kiv.cfg the door escapes every control byte of a
download and asks the caller's program to escape those of an upload, so
plain sz and rz get their files across byte-exact. kiv runs behind the
relay, lrzsz on the caller's end, pyte is the caller's screen."""

import os
import random
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "zmodem"))
from callerline import CallerBehindLink, download_with_rz  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402
from zlink import EatsControls  # noqa: E402

KIV = None  # set by run_tests

HOME_PROMPT = "1\\>"
UPLOADS_PROMPT = "1\\UPLOADS\\>"
ZRINIT_ASKING_ESCCTL = b"\x18B0100000067"  # ZRINIT, flags CANFC32 | ESCCTL | ...
SIZE = 200_000


class ControlBytesDropped(unittest.TestCase):
    def test_escctl_gets_both_transfers_across(self):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS", "ESCCTL"])
        self.addCleanup(door.remove)
        link = EatsControls(passes=b"\b\n\r\x1b")
        c = CallerBehindLink([KIV], door.path, link)
        self.addCleanup(c.close)
        self.assertTrue(c.wait_for_text(HOME_PROMPT, timeout=15), c.text())
        data = random.Random(7).randbytes(SIZE)  # every byte value, controls among them

        download_with_rz(self, c, door.path, "down.bin", data)
        self.assertTrue(c.wait_for(lambda s: s.text().count(HOME_PROMPT) >= 2, timeout=20),
                        c.text())

        outbox = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, outbox, True)
        with open(os.path.join(outbox, "up.bin"), "wb") as f:
            f.write(data)
        c.type("cdup\r")
        self.assertTrue(c.wait_for_text(UPLOADS_PROMPT), c.text())
        c.type("rz\r")
        self.assertTrue(c.wait_for(lambda s: ZRINIT_ASKING_ESCCTL in s.raw), c.raw[-200:])
        code, errors = c.run_peer(["sz", "-q", "up.bin"], outbox)
        self.assertEqual(code, 0, errors)
        with open(os.path.join(door.path, "users", "1", "uploads", "UP.BIN"), "rb") as f:
            self.assertTrue(f.read() == data, "the upload arrived changed")
        self.assertTrue(c.wait_for(lambda s: s.text().count(UPLOADS_PROMPT) >= 2, timeout=20),
                        c.text())
        self.assertNotIn("did not finish", c.text())
        self.assertGreater(link.eaten, 0, "the link dropped nothing")

        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"sz": "lrzsz", "rz": "lrzsz"})
