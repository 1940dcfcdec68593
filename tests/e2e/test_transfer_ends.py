"""How a transfer through the door ends when the caller's program is lrzsz on
a pseudo-terminal (the door's standard input/output is its slave): the
prompt follows the program's exit at once, and a command the caller types
the moment the program has ended reaches the prompt.

sz flushes the line as it ends, which often takes its closing "OO" away
before the door has read it; rz reads the "OO" and ends, and the door's next
bytes must come after that, or rz takes them with it."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerOnTerminal  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

PROMPT_END = b"\\>\x1b[0m"
UPLOADS_PROMPT = b"UPLOADS\x1b[1;36m\\>"
# The flush takes the "OO" away in most runs, not all: a few rounds meet it.
ROUNDS = 4
# From the program's exit to the listing of the command typed then.
ENDS_WITHIN_S = 0.5


class TransferEnds(unittest.TestCase):
    def setUp(self):
        if not shutil.which("sz") or not shutil.which("rz"):
            self.skipTest("lrzsz is not installed")
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        self.home = os.path.join(door.path, "users", "1")
        self.caller = CallerOnTerminal([KIV], cwd=door.path)
        self.addCleanup(self.caller.close)
        self.peer_dir = tempfile.mkdtemp(prefix="kive2e.peer.")
        self.addCleanup(shutil.rmtree, self.peer_dir, True)

    def until(self, predicate, timeout=15):
        deadline = time.monotonic() + timeout
        while not predicate() and time.monotonic() < deadline:
            self.caller.pump(0.002)
        return predicate()

    def run_peer(self, argv):
        """The caller's program on the line; the time it ended."""
        fd = self.caller.fileno()
        peer = subprocess.run(argv, cwd=self.peer_dir, stdin=fd, stdout=fd,
                              stderr=subprocess.PIPE, timeout=60)
        ended = time.monotonic()
        self.assertEqual(peer.returncode, 0, peer.stderr.decode("latin-1", "replace"))
        return ended

    def dir_typed_at(self, ended, name, prompt):
        """DIR, typed as the program ended, lists name before the next
        prompt within ENDS_WITHIN_S."""
        c = self.caller
        base, ext = name.split(".")
        listed = "%-8s.%s" % (base, ext)  # as DIR shows it

        def listed_then_prompt():
            rows = [row.rstrip() for row in c.screen.display if row.strip()]
            return any(listed in row for row in rows) and rows[-1] == prompt

        c.type("dir\r")
        self.assertTrue(self.until(listed_then_prompt), c.text())
        took = time.monotonic() - ended
        self.assertLess(took, ENDS_WITHIN_S, c.text())

    def test_an_upload_ends_with_sz_and_the_next_command_reaches_the_prompt(self):
        c = self.caller
        self.assertTrue(self.until(lambda: PROMPT_END in c.raw), c.text())
        c.type("cdup\r")
        self.assertTrue(self.until(lambda: UPLOADS_PROMPT in c.raw), c.text())
        for round in range(ROUNDS):
            with self.subTest(round=round):
                name = "UP%d.BIN" % round
                with open(os.path.join(self.peer_dir, name), "wb") as f:
                    f.write(os.urandom(1024))
                zrinits = c.raw.count(b"\x18B01")
                c.type("rz\r")
                self.assertTrue(self.until(lambda: c.raw.count(b"\x18B01") > zrinits),
                                c.raw[-200:])
                ended = self.run_peer(["sz", "-q", name])
                self.dir_typed_at(ended, name, "1\\UPLOADS\\>")
                with open(os.path.join(self.home, "uploads", name), "rb") as f:
                    self.assertEqual(len(f.read()), 1024)

    def test_a_download_ends_with_rz_and_the_door_s_bytes_follow_it(self):
        c = self.caller
        self.assertTrue(self.until(lambda: PROMPT_END in c.raw), c.text())
        for round in range(ROUNDS):
            with self.subTest(round=round):
                name = "DOWN%d.BIN" % round
                payload = os.urandom(1024)
                with open(os.path.join(self.home, name), "wb") as f:
                    f.write(payload)
                starts = c.raw.count(b"rz\r")
                c.type("sz %s\r" % name)
                self.assertTrue(self.until(lambda: c.raw.count(b"rz\r") > starts),
                                c.raw[-200:])
                ended = self.run_peer(["rz", "-q"])
                self.dir_typed_at(ended, name, "1\\>")
                got = [n for n in os.listdir(self.peer_dir) if n.upper() == name]  # rz: lower case
                self.assertEqual(len(got), 1, os.listdir(self.peer_dir))
                with open(os.path.join(self.peer_dir, got[0]), "rb") as f:
                    self.assertTrue(f.read() == payload, "the download arrived changed")


if __name__ == "__main__":
    unittest.main()
