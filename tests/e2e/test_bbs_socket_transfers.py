"""Zmodem through the door's telnet layer: a BBS hands the caller's socket to
kiv by DOOR32.SYS, and the caller's terminal program is lrzsz behind a telnet
terminal (IAC doubled and undoubled, options negotiated). SZ and RZ of a file
full of 0xFF, the byte telnet escapes, must arrive byte-exact both ways, with
a terminal that agrees to BINARY and with one that refuses it (CR NUL).

Usage: test_bbs_socket_transfers.py PATH_TO_KIV (exits 77, skipped, without
lrzsz)."""

import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bbs_standin import BACK_AT_THE_BBS, BbsStandIn  # noqa: E402
from callerline import download_with_rz  # noqa: E402
from doordir import DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402
from telnet_caller import BINARY, ECHO, SGA, TelnetCaller, TelnetTerminal  # noqa: E402

KIV = None
PROMPT = "1\\>"
PROMPT_END = b"\\>\x1b[0m"  # the end of the prompt as the line carries it
CONFIG = ["FOSSIL", "BBSTYPE DOOR32", "STATFORE 15", "STATBACK 1"]
SIZE = 1 << 20


def ff_and_random(seed):
    """Runs of 0xFF (IAC) of every length up to 2 KiB between random blocks,
    IAC before each telnet command byte, and CR before NUL, LF and CR."""
    rng = random.Random(seed)
    head = (b"".join(b"\xff" + bytes([c]) for c in range(236, 256)) +
            b"\xff\r\x00\r\n\r\r\r\x00\x00\r")
    parts = [head]
    size = len(head)
    while size < SIZE:
        part = b"\xff" * rng.randint(1, 2048) + rng.randbytes(rng.randint(1, 4096))
        parts.append(part)
        size += len(part)
    return b"".join(parts)[:SIZE]


class NonBinaryTerminal(TelnetTerminal):
    """A terminal program that refuses BINARY both ways: the door sends each
    bare CR as CR NUL and takes CR NUL back as CR, in transfers as well."""

    ACCEPT_THEIRS = {ECHO, SGA}
    ACCEPT_OURS = {SGA}


class SocketTransfers(unittest.TestCase):
    def test_sz_and_rz_of_ff_bytes_through_telnet(self):
        for terminal, binary in ((TelnetTerminal, {BINARY}), (NonBinaryTerminal, set())):
            with self.subTest(terminal.__name__):
                self.transfer_both_ways(terminal, binary)

    def transfer_both_ways(self, terminal, binary):
        door = DoorDirectory("door32.sys", [], CONFIG)  # the BBS writes it for the call
        self.addCleanup(door.remove)
        bbs = BbsStandIn([KIV], door.path)
        self.addCleanup(bbs.close)
        caller = TelnetCaller(bbs.port, terminal=terminal())
        self.addCleanup(caller.close)
        c = caller

        self.assertTrue(c.wait_for_text(PROMPT, timeout=15),
                        c.text() + "\n" + bbs.report())
        # The door offers what makes a telnet line 8-bit clean and quiet, and
        # takes no for an answer.
        self.assertEqual(c.telnet.theirs, {ECHO, SGA} | binary)
        self.assertEqual(c.telnet.ours, {SGA} | binary)

        download_with_rz(self, c, door.path, "iac.bin", ff_and_random(1))
        self.assertTrue(c.wait_for(lambda s: PROMPT_END in s.after_transfer()), c.text())

        outbox = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, outbox, True)
        upload = ff_and_random(2)
        with open(os.path.join(outbox, "up.bin"), "wb") as f:
            f.write(upload)
        c.type("cdup\r")  # uploads go to the caller's UPLOADS directory only
        self.assertTrue(c.wait_for_text("1\\UPLOADS\\>"), c.text())
        c.type("rz\r")
        self.assertTrue(c.wait_for(lambda s: b"\x18B01" in s.raw), c.raw[-200:])  # ZRINIT
        code, stderr = c.run_peer(["sz", "-q", "up.bin"], outbox)
        self.assertEqual(code, 0, stderr)
        uploads = os.path.join(door.path, "users", "1", "uploads")
        names = [n for n in os.listdir(uploads) if n.lower() == "up.bin"]
        self.assertEqual(len(names), 1, os.listdir(uploads))
        with open(os.path.join(uploads, names[0]), "rb") as f:
            self.assertTrue(f.read() == upload, "the upload differs")
        self.assertTrue(c.wait_for(lambda s: PROMPT_END in s.after_transfer()), c.text())

        c.type("exit\r")
        tail, closed = c.read_until_closed()
        self.assertTrue(closed, tail)
        self.assertTrue(tail.endswith(BACK_AT_THE_BBS), tail[-200:])
        self.assertEqual(bbs.wait(10), 0, bbs.stderr.decode("latin-1", "replace"))


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"sz": "lrzsz", "rz": "lrzsz"})
