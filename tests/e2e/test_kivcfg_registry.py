"""The sysop saves with kivcfg in a door where callers register meanwhile, and
saves an empty base directory as an ordinary user: kiv.dat afterwards, and
what the next caller gets."""

import fcntl
import os
import struct
import sys
import shutil
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402

KIVCFG = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
KIV = os.path.join(os.path.dirname(KIVCFG or ""), "kiv")
NOBODY = 65534


def config_bytes(base, max_size, log_users, next_id):
    text = base.encode("latin-1")
    return (bytes([len(text)]) + text + bytes(255 - len(text)) +
            struct.pack("<BiBH", 0, max_size, log_users, next_id))


class SaveBesideRegistrations(unittest.TestCase):
    def setUp(self):
        self.door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(self.door.remove)
        self.sysop = PtyScreen([KIVCFG], cwd=self.door.path)
        self.addCleanup(self.sysop.close)
        self.assertTrue(self.sysop.wait_for_text("KIV Config"), self.sysop.text())

    def call(self, name, prompt):
        drop = list(DOOR_SYS)
        drop[9] = name
        self.door.write("DOOR.SYS", "".join(line + "\r\n" for line in drop).encode("latin-1"))
        caller = CallerLine([KIV], cwd=self.door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(prompt, timeout=15), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0, caller.text())

    def save(self):
        self.sysop.type("s")
        self.assertEqual(self.sysop.wait_exit(), 0, self.sysop.text())
        self.assertIn("Configuration saved.", self.sysop.text())

    def test_a_caller_registered_while_kivcfg_is_open_keeps_their_id(self):
        self.sysop.type("l")
        self.assertTrue(self.sysop.wait_for_text("Log users?                : FALSE"))
        self.call("Joe Caller", "1\\>")
        self.save()
        self.assertEqual(self.door.read("kiv.dat"), config_bytes("users\\", 10000000, 0, 2))
        self.call("Ann Other", "2\\>")

    def test_save_waits_for_a_registration_under_way(self):
        with open(os.path.join(self.door.path, "kivuser.dat"), "ab") as registry:
            fcntl.flock(registry, fcntl.LOCK_EX)  # kiv is registering a caller
            self.sysop.type("s")
            self.sysop.pump(0.5)
            self.assertNotIn("Configuration saved.", self.sysop.text())
            # The registration moves NextUserId on, then lets go.
            self.door.write("kiv.dat", config_bytes("users\\", 10000000, 1, 9))
        self.assertEqual(self.sysop.wait_exit(), 0, self.sysop.text())
        self.assertEqual(self.door.read("kiv.dat"), config_bytes("users\\", 10000000, 1, 9))


class EmptyBaseDirectory(unittest.TestCase):
    def test_an_empty_answer_to_b_names_the_door_directory(self):
        door = tempfile.mkdtemp(prefix="kivcfge2e.")
        self.addCleanup(shutil.rmtree, door, True)
        argv = [KIVCFG]
        if os.geteuid() == 0:
            # A sysop without root's rights, who cannot write in /.
            os.chmod(door, 0o777)
            argv = [sys.executable, "-c",
                    "import os, sys; os.setgid(%d); os.setuid(%d); os.execv(sys.argv[1], "
                    "sys.argv[1:])" % (NOBODY, NOBODY), KIVCFG]
        sysop = PtyScreen(argv, cwd=door)
        self.addCleanup(sysop.close)
        # A fresh folder is no door directory yet: the sysop says to make one.
        self.assertTrue(sysop.wait_for_text("(Y/N)"), sysop.text())
        sysop.type("y")
        self.assertTrue(sysop.wait_for_text("[B] Base User Directory"), sysop.text())
        sysop.type("b")
        self.assertTrue(sysop.wait_for_text(":>"), sysop.text())
        sysop.type("\r")
        self.assertTrue(sysop.wait_for(lambda s: any(
            row.rstrip().endswith("Base User Directory       : \\") for row in s.screen.display)),
            sysop.text())
        sysop.type("s")
        self.assertEqual(sysop.wait_exit(), 0, sysop.text())
        self.assertIn("Configuration saved.", sysop.text())
        with open(os.path.join(door, "kiv.dat"), "rb") as f:
            self.assertEqual(f.read(), config_bytes("\\", 10000000, 1, 1))
        self.assertEqual(sorted(os.listdir(door)), ["kiv.dat", "kivuser.dat"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
