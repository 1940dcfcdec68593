"""The transfer's figures as the sysop sees them. kiv serves a caller whose
line runs through a relay paced at 9,600 bytes/s to lrzsz (rz for SZ, sz for
RZ); kiv's controlling terminal is the sysop's screen, read through pyte, and
kivmon lists the session while the file moves. The door's socket holds
little of the line, as a serial line does, or (the system's buffers) far
more than a second of it: then the door has queued the whole file long
before the caller has it, and the figures must come from what the receiver
has confirmed, not from what the door has sent.

Usage: test_kivmon_transfer.py PATH_TO_KIV PATH_TO_KIVMON (exits 77, skipped,
without lrzsz)."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "zmodem"))
from callerline import CallerWithSysop  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402
from zlink import TO_RECEIVER, ZDATA_HEADERS, ZEOF_HEADERS, Paced  # noqa: E402

KIV = None
KIVMON = os.path.abspath(sys.argv.pop(2)) if len(sys.argv) > 2 else None
RATE = 9600
SIZE = 96 * 1024  # ten seconds of the line
NARROW = 16 * 1024  # the socket buffers of a line that holds little
HOME_PROMPT = "1\\>"
UPLOADS_PROMPT = "1\\UPLOADS\\>"
ZRINIT_SEEN = b"\x18B01"
LABELS = {"time": "Transfer time.:", "byte": "Current BYTE..:", "frame": "Last frame....:",
          "rate": "Rate..........:", "left": "Time left.....:"}


class PacedBetween(Paced):
    """The paced relay between two sockets open already: the sending
    program's end and the receiving one's. It counts the bytes it has
    delivered to the receiver."""

    def __init__(self, sender_end, receiver_end):
        super().__init__(RATE, watch={"zdata": ZDATA_HEADERS, "zeof": ZEOF_HEADERS})
        self.s_end, self.r_end = sender_end, receiver_end
        self.delivered = 0

    def _send(self, dst, data):
        sent = super()._send(dst, data)
        if sent and dst is self.r_end:
            self.delivered += len(data)
        return sent


def seconds(text):
    """m:ss or h:mm:ss as seconds; None for an empty field."""
    if not text:
        return None
    total = 0
    for part in text.split(":"):
        total = total * 60 + int(part)
    return total


class Sample:
    """The status window's figures on the sysop's screen at one moment, and
    what the relay had delivered to the receiver by then."""

    def __init__(self, at, fields, delivered):
        self.at, self.delivered = at, delivered
        self.time = seconds(fields["time"])
        self.byte = int(fields["byte"]) if fields["byte"] else None
        self.frame = fields["frame"]
        match = re.fullmatch(r"(\d+) cps", fields["rate"])
        self.rate = int(match.group(1)) if match else None
        self.left = seconds(fields["left"])

    def figures(self):
        return (self.time, self.byte, self.rate, self.left)


class TransferFigures(unittest.TestCase):
    def session(self, buffer=None):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        caller = CallerWithSysop([KIV], cwd=door.path, buffer=buffer)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(HOME_PROMPT, timeout=15), caller.text())
        return door, caller

    def window_fields(self, sysop):
        fields = {}
        for name, label in LABELS.items():
            found = sysop.find(label)
            if found is None:
                return None
            x, y = found
            fields[name] = sysop.row(y)[x - 1 + len(label):x - 1 + len(label) + 22].strip()
        return fields

    def watch(self, caller, door, relay, peer):
        """Samples the sysop's screen until the peer has ended; kivmon's list
        is read once, halfway. (samples, the list's output)"""
        samples, listing = [], None
        start = time.monotonic()
        while peer.poll() is None and time.monotonic() - start < 60:
            caller.sysop.pump(0.05)
            fields = self.window_fields(caller.sysop)
            if fields is not None:
                samples.append(Sample(relay.clock(), fields, relay.delivered))
            if listing is None and relay.delivered > SIZE // 2:
                listing = subprocess.run([KIVMON], cwd=door.path, capture_output=True,
                                         text=True, timeout=10).stdout
        return samples, listing

    def transfer(self, caller, door, argv, cwd, door_sends):
        mine, theirs = socket.socketpair()
        relay = (PacedBetween(caller.sock, mine) if door_sends
                 else PacedBetween(mine, caller.sock))
        peer = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                stderr=subprocess.PIPE)
        theirs.close()
        started = time.monotonic()
        relay.start(lambda: time.monotonic() - started)
        try:
            samples, listing = self.watch(caller, door, relay, peer)
            self.assertEqual(peer.wait(10), 0, peer.stderr.read().decode("latin-1"))
        finally:
            if peer.poll() is None:
                peer.kill()
                peer.wait()
            peer.stderr.close()
            relay.stop()  # the caller's line goes with it
        return samples, listing, relay.marks

    def assert_figures_follow_the_line(self, samples, marks, listing, verb, most_still):
        """most_still: the longest time in the steady part without a change
        of figures on the screen."""
        data_from, _ = marks["zdata"]
        data_to, _ = marks["zeof"]
        measured = SIZE / (data_to - data_from)
        # The rate needs a second of confirmations; until the door knows it,
        # it asks for them at distances that double.
        steady = [s for s in samples if data_from + 3 <= s.at <= data_to - 1]
        self.assertGreater(len(steady), 50, [s.figures() for s in samples])
        for s in steady:
            self.assertIsNotNone(s.rate, s.figures())
            self.assertAlmostEqual(s.rate, measured, delta=0.1 * measured)
            # What the window counts has reached the receiver.
            self.assertLessEqual(s.byte, s.delivered, s.figures())
            self.assertIsNotNone(s.left, s.figures())
            self.assertLessEqual(abs(s.left - (data_to - s.at)), 2.0, (s.at, s.figures()))
            self.assertLessEqual(abs(s.time - (s.at - data_from)), 1.5, (s.at, s.figures()))
        changes = [b.at for a, b in zip(steady, steady[1:]) if a.figures() != b.figures()]
        gaps = [b - a for a, b in zip(changes, changes[1:])]
        self.assertLess(max(gaps), most_still, gaps)

        # kivmon's list shows the same figures.
        self.assertIsNotNone(listing, "the transfer ended before half of it had gone")
        match = re.search(r"JOE CALLER.*  %s big\.bin (\d+)%% (\d+) cps (\d+:\d\d) left\n"
                          % verb, listing, re.IGNORECASE)
        self.assertIsNotNone(match, listing)
        self.assertGreater(int(match.group(1)), 30)
        self.assertAlmostEqual(int(match.group(2)), measured, delta=0.1 * measured)

    def test_a_download_at_9600_bytes_a_second(self):
        # On the narrow line the ZACKs come four times a second (the relay
        # takes the door's bytes in slices of 0.43 s); with the whole file
        # queued before the first of them, at distances that double, and the
        # time taken and the time left tick each second.
        for buffer, most_still in ((NARROW, 0.8), (None, 1.1)):
            with self.subTest(buffer=buffer or "the system's"):
                door, caller = self.session(buffer)
                with open(os.path.join(door.path, "users", "1", "big.bin"), "wb") as f:
                    f.write(os.urandom(SIZE))
                caller.type("sz big.bin\r")
                self.assertTrue(caller.wait_for(lambda s: b"rz\r" in s.raw), caller.raw[-200:])
                downloads = tempfile.mkdtemp(prefix="kive2e.rz.")
                self.addCleanup(shutil.rmtree, downloads, True)
                samples, listing, marks = self.transfer(caller, door, ["rz", "-q"], downloads,
                                                        True)
                self.assertEqual(os.path.getsize(os.path.join(downloads, "big.bin")), SIZE)
                self.assert_figures_follow_the_line(samples, marks, listing, "download",
                                                    most_still)

    def test_an_upload_at_9600_bytes_a_second(self):
        door, caller = self.session()
        outbox = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, outbox, True)
        with open(os.path.join(outbox, "big.bin"), "wb") as f:
            f.write(os.urandom(SIZE))
        caller.type("cdup\r")
        self.assertTrue(caller.wait_for_text(UPLOADS_PROMPT), caller.text())
        caller.type("rz\r")
        self.assertTrue(caller.wait_for(lambda s: ZRINIT_SEEN in s.raw), caller.raw[-200:])
        samples, listing, marks = self.transfer(caller, door, ["sz", "-q", "big.bin"], outbox,
                                                False)
        uploads = os.path.join(door.path, "users", "1", "uploads")
        self.assertEqual(os.path.getsize(os.path.join(uploads, "BIG.BIN")), SIZE)
        self.assert_figures_follow_the_line(samples, marks, listing, "upload", 0.6)
        # The data's subpackets belong to its ZDATA frame.
        self.assertEqual({s.frame for s in samples if marks["zdata"][0] + 1 < s.at
                          < marks["zeof"][0]}, {"ZDATA"})


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"sz": "lrzsz", "rz": "lrzsz"})
