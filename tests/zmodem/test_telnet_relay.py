"""The engine on a line that speaks telnet (kivz --telnet) against lrzsz behind
a relay that plays the caller's telnet terminal: a file made of 0xFF and
random bytes must cross byte-exact both ways, and the door's negotiation must
settle after a handful of commands.

Usage: test_telnet_relay.py PATH_TO_KIVZ
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zlink  # noqa: E402

KIVZ = None
TIMEOUT = 120
SIZE = 1024 * 1024


def ff_and_random(size, seed):
    """Every other byte 0xFF (runs of them too), the others random."""
    rng = random.Random(seed)
    data = bytearray(rng.randbytes(size))
    data[0::2] = b"\xff" * len(data[0::2])
    data[1000:5000] = b"\xff" * 4000
    return bytes(data)


class TelnetTransfers(unittest.TestCase):
    def setUp(self):
        self.src = tempfile.mkdtemp(prefix="kivz-src-")
        self.dst = tempfile.mkdtemp(prefix="kivz-dst-")

    def tearDown(self):
        shutil.rmtree(self.src, ignore_errors=True)
        shutil.rmtree(self.dst, ignore_errors=True)

    def put(self, name, data):
        with open(os.path.join(self.src, name), "wb") as f:
            f.write(data)

    def check(self, result, relay, path, data):
        self.assertTrue(result.ok(), result.said())
        with open(path, "rb") as f:
            got = f.read()
        self.assertEqual(len(got), len(data))
        self.assertTrue(got == data, "contents differ")
        # Six requests, and at most one answer of the door's to each of the
        # terminal's: no loop.
        self.assertLessEqual(relay.terminal.commands, 10)

    def test_door_sends_to_rz(self):
        for binary in (True, False):
            with self.subTest(binary=binary):
                data = ff_and_random(SIZE, 1 + binary)
                name = "ff%d.bin" % binary
                self.put(name, data)
                relay = zlink.Telnet(door_side="sender", binary=binary)
                result = zlink.run_pair([KIVZ, "--telnet", "send", name], ["rz"], link=relay,
                                        sender_cwd=self.src, receiver_cwd=self.dst,
                                        timeout=TIMEOUT)
                self.check(result, relay, os.path.join(self.dst, name), data)

    # BINARY both ways, as a telnet client agrees when the door asks: outside
    # it a CR LF from the caller is a line end, which no upload survives.
    def test_sz_sends_to_the_door(self):
        data = ff_and_random(SIZE, 3)
        self.put("up.bin", data)
        relay = zlink.Telnet(door_side="receiver")
        result = zlink.run_pair(["sz", "-q", "up.bin"], [KIVZ, "--telnet", "receive", self.dst],
                                link=relay, sender_cwd=self.src, receiver_cwd=self.dst,
                                timeout=TIMEOUT)
        # The door keeps DOS names, in upper case.
        self.check(result, relay, os.path.join(self.dst, "UP.BIN"), data)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    KIVZ = os.path.abspath(sys.argv.pop(1))
    if shutil.which("rz") is None or shutil.which("sz") is None:
        sys.exit("lrzsz's sz and rz are needed (apt-get install lrzsz)")
    unittest.main(verbosity=2)
