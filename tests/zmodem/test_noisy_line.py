"""Our Zmodem engine (kivz) against lrzsz over a faulty line: bytes flipped
or dropped in one direction, the peer's CANs in the middle of a file, a
hang-up in the middle of a file, and a link that drops raw control bytes.

Usage: test_noisy_line.py PATH_TO_KIVZ
"""

import filecmp
import os
import shutil
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zlink import (CANCEL, TO_RECEIVER, TO_SENDER, EatsControls, Noisy, Relay,  # noqa: E402
                   random_file, run_pair)

KIVZ = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
SZ, RZ = shutil.which("sz"), shutil.which("rz")

SIZE = 256 * 1024
# The data direction carries the file: one byte in 20,000 is hit, about a
# dozen faults per transfer. The back channel carries a few hundred bytes of
# headers, so there one in 40 is hit, a handful of faults.
EVERY = {TO_RECEIVER: 20000, TO_SENDER: 40}
# A healthy run recovers through ZRPOS within a second or two (our sender's
# pauses add about 2.5 s, each side's two seconds of silence before it asks
# again a little more); one lost header that is only recovered by a 10 s
# time-out ends past this.
RECOVERY_BOUND = 10.0
# Lines whose faults hit, among others, a header's ZDLE, a subpacket's end
# and the receiver's answers.
SEEDS = (7, 18, 31)
# The line is cut, or the CANs arrive, in the middle of the big file.
CUT_AT = 150000
EXIT_BOUND = 5.0


def why_skip():
    if not KIVZ or not os.access(KIVZ, os.X_OK):
        return "kivz is not built yet (%s)" % KIVZ
    if not SZ or not RZ:
        return "lrzsz (sz, rz) is not installed"
    return None


@unittest.skipIf(why_skip(), why_skip())
class LineFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kivz-noisy-")
        self.src = os.path.join(self.tmp, "src")
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.src)
        os.mkdir(self.out)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.big = random_file(os.path.join(self.src, "big.bin"), SIZE, 5)

    def fresh_out(self):
        shutil.rmtree(self.out)
        os.mkdir(self.out)

    def same(self, a, b):
        return filecmp.cmp(a, b, shallow=False)

    def is_prefix(self, part_path, whole_path):
        with open(part_path, "rb") as p, open(whole_path, "rb") as w:
            part = p.read()
            return w.read(len(part)) == part, len(part)

    # Byte-exact through ZRPOS recovery, each direction and each fault in turn,
    # our sender to rz and sz to our receiver, each over a few lines that hit
    # different bytes (run side by side).
    def test_noisy_line_ends_byte_exact(self):
        pairs = {
            "kivz send -> rz": ([KIVZ, "send", "big.bin"], [RZ, "-q"], "big.bin"),
            "sz -> kivz receive": ([SZ, "-q", "big.bin"], [KIVZ, "receive", "."], "BIG.BIN"),
        }
        for name, (sender, receiver, stored) in pairs.items():
            for direction in (TO_RECEIVER, TO_SENDER):
                for fault in ("flip", "drop"):
                    def run(seed):
                        out = os.path.join(self.tmp, "out-%d" % seed)
                        shutil.rmtree(out, True)
                        os.mkdir(out)
                        link = Noisy(direction=direction, fault=fault, every=EVERY[direction],
                                     seed=seed)
                        r = run_pair(sender, receiver, link=link, sender_cwd=self.src,
                                     receiver_cwd=out, timeout=RECOVERY_BOUND + 5)
                        return seed, link.faults, r, os.path.join(out, stored)

                    with ThreadPoolExecutor(len(SEEDS)) as pool:
                        runs = list(pool.map(run, SEEDS))
                    for seed, faults, r, arrived in runs:
                        with self.subTest(pair=name, direction=direction, fault=fault, seed=seed):
                            self.assertGreater(faults, 0, "the line passed clean")
                            self.assertTrue(r.ok(), r.said())
                            self.assertTrue(self.same(self.big, arrived))
                            self.assertLess(r.wall, RECOVERY_BOUND,
                                            "recovered only by a time-out\n" + r.said())

    def cut(self, action):
        # Once CUT_AT bytes have gone to the receiver: the line is hung up, or
        # the peer's CANs (ten, then backspaces) come at our end and the peer
        # says nothing more, the line staying up.
        if action == "hangup":
            return Relay(events=[(TO_RECEIVER, CUT_AT, "hangup")])
        return Relay(events=[(TO_RECEIVER, CUT_AT, ("inject", self.toward_us, CANCEL, "mute"))])

    def assertEndedSoon(self, r, our_end, action):
        at = r.marks[action][0]
        self.assertIsNotNone(our_end, "our end did not stop\n" + r.said())
        self.assertLess(our_end - at, EXIT_BOUND, r.said())

    # sz sends a small file, then the big one, which is cut in the middle.
    # The small file stays as it arrived, the big one stays as a correct
    # prefix, and sz -r later completes it without touching the small one.
    def test_upload_cut_in_the_middle_stays_for_a_resume(self):
        self.toward_us = TO_RECEIVER
        first = random_file(os.path.join(self.src, "first.bin"), 20000, 6)
        for action in ("inject", "hangup"):
            with self.subTest(action=action):
                self.fresh_out()
                r = run_pair([SZ, "-q", "first.bin", "big.bin"], [KIVZ, "receive", "."],
                             link=self.cut(action), sender_cwd=self.src, receiver_cwd=self.out,
                             timeout=20)
                self.assertNotEqual(r.receiver_rc, 0, r.said())
                self.assertEndedSoon(r, r.receiver_end, action)
                self.assertTrue(self.same(first, os.path.join(self.out, "FIRST.BIN")))
                partial = os.path.join(self.out, "BIG.BIN")
                prefix, size = self.is_prefix(partial, self.big)
                self.assertTrue(prefix, "the partial file is damaged")
                self.assertLess(size, SIZE)

                kept = os.stat(os.path.join(self.out, "FIRST.BIN")).st_mtime_ns
                r = run_pair([SZ, "-q", "-r", "first.bin", "big.bin"], [KIVZ, "receive", "."],
                             sender_cwd=self.src, receiver_cwd=self.out, timeout=20)
                self.assertTrue(r.ok(), r.said())
                self.assertTrue(self.same(self.big, partial))
                self.assertTrue(self.same(first, os.path.join(self.out, "FIRST.BIN")))
                self.assertEqual(os.stat(os.path.join(self.out, "FIRST.BIN")).st_mtime_ns, kept)

    # Our sender, cut in the middle by rz's CANs or by a hang-up, stops soon
    # and leaves the file it sent as it was. (Its result is true once the
    # file was opened, whatever became of the transfer.)
    def test_download_cut_in_the_middle_stops_our_sender(self):
        self.toward_us = TO_SENDER
        before = os.stat(self.big)
        for action in ("inject", "hangup"):
            with self.subTest(action=action):
                self.fresh_out()
                r = run_pair([KIVZ, "send", "big.bin"], [RZ, "-q"], link=self.cut(action),
                             sender_cwd=self.src, receiver_cwd=self.out, timeout=20)
                self.assertEndedSoon(r, r.sender_end, action)
                after = os.stat(self.big)
                self.assertEqual((after.st_size, after.st_mtime_ns),
                                 (before.st_size, before.st_mtime_ns))

    # A link that drops every raw control byte but ZDLE: with --escape (the
    # door's ESCCTL) each side escapes them and asks the other to, and the
    # file goes across both ways, as it does from sz to rz -e. Without it the
    # upload does not get through.
    def test_a_link_that_drops_control_bytes_needs_them_escaped(self):
        pairs = {
            "sz -> rz -e": ([SZ, "-q", "big.bin"], [RZ, "-q", "-e"], "big.bin", True),
            "sz -> kivz --escape receive": ([SZ, "-q", "big.bin"],
                                            [KIVZ, "--escape", "receive", "."], "BIG.BIN", True),
            "kivz --escape send -> rz": ([KIVZ, "--escape", "send", "big.bin"], [RZ, "-q"],
                                         "big.bin", True),
            "sz -> kivz receive": ([SZ, "-q", "big.bin"], [KIVZ, "receive", "."], "BIG.BIN",
                                   False),
        }

        def run(name):
            sender, receiver, stored, _ = pairs[name]
            out = os.path.join(self.tmp, "out-" + name.replace(" ", "_"))
            os.mkdir(out)
            link = EatsControls()
            r = run_pair(sender, receiver, link=link, sender_cwd=self.src, receiver_cwd=out,
                         timeout=EXIT_BOUND + 5)
            return name, link.eaten, r, os.path.join(out, stored)

        with ThreadPoolExecutor(len(pairs)) as pool:
            runs = list(pool.map(run, pairs))
        for name, eaten, r, arrived in runs:
            with self.subTest(pair=name):
                self.assertGreater(eaten, 0, "the link dropped nothing")
                if pairs[name][3]:
                    self.assertTrue(r.ok(), r.said())
                    self.assertTrue(self.same(self.big, arrived))
                    self.assertLess(r.wall, EXIT_BOUND, r.said())
                else:
                    self.assertFalse(r.ok(), "went across without escaping\n" + r.said())


if __name__ == "__main__":
    unittest.main(verbosity=2)
