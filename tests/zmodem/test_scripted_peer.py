"""kivz against a scripted peer that misbehaves in one chosen way: a sender
that cancels mid-file, a receiver that never lets the data move on, offers
of names the receiver refuses or must take literally, attention strings full
of pauses, and a peer that hangs up in one of them.

Usage: test_scripted_peer.py PATH_TO_KIVZ
"""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zpeer import (CANFC32, CANFDX, CANOVIO, ZACK, ZCRCE, ZCRCG, ZCRCW, ZDATA, ZEOF, ZFILE,  # noqa: E402
                   ZFIN, ZRINIT, ZRPOS, ZSINIT, ZSKIP, Peer, bin_header, hex_header, offer,
                   subpacket)

KIVZ = None
PAUSE = b"\xde"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ScriptedPeer(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        self.tmp.cleanup()

    def receiver(self):
        peer = Peer.start(KIVZ, "receive", self.dir)
        self.peers.append(peer)
        peer.expect(ZRINIT)
        return peer

    def offer_file(self, peer, name, size):
        peer.send(bin_header(ZFILE) + subpacket(offer(name, size), ZCRCW))

    def send_whole(self, peer, name, data):
        """One file from offer to the receiver's next ZRINIT."""
        self.offer_file(peer, name, len(data))
        self.assertEqual(peer.expect(ZRPOS), 0)
        peer.send(bin_header(ZDATA, 0) + subpacket(data, ZCRCE) + bin_header(ZEOF, len(data)))
        peer.expect(ZRINIT)

    def finish(self, peer):
        peer.send(hex_header(ZFIN))
        peer.expect(ZFIN)
        peer.send(b"OO")
        return peer.wait(10)

    def start_data(self, peer, attention=None):
        """A ZSINIT (when attention is given) and an offer, up to the first data."""
        if attention is not None:
            peer.send(bin_header(ZSINIT) + subpacket(attention + b"\0", ZCRCW))
            peer.expect(ZACK)
        self.offer_file(peer, "DATA.BIN", 100000)
        self.assertEqual(peer.expect(ZRPOS), 0)
        peer.send(bin_header(ZDATA, 0) + subpacket(b"x" * 1024, ZCRCG))

    def test_five_cans_in_the_data_end_the_transfer(self):
        # Inside a subpacket, and in the stale stream searched after a ZRPOS
        # (a damaged subpacket asks again), right after a '*' of it.
        damaged = subpacket(b"y" * 512, ZCRCG, damaged=True)
        for label, before in (("in a subpacket", b""), ("after a '*'", damaged + b"ab*")):
            with self.subTest(label):
                peer = self.receiver()
                self.start_data(peer)
                if before:
                    peer.send(before)
                    self.assertEqual(peer.expect(ZRPOS), 1024)
                peer.send(b"\x18" * 5)
                self.assertEqual(peer.wait(15), 1, "the receiver did not end on five CANs")
                self.assertEqual(os.path.getsize(os.path.join(self.dir, "DATA.BIN")), 1024)
                os.remove(os.path.join(self.dir, "DATA.BIN"))

    def test_refused_names_are_skipped_and_the_batch_goes_on(self):
        for name in ["", ".", "..", "DIR/", "C:\\UP\\"]:
            with self.subTest(name=name):
                peer = self.receiver()
                self.offer_file(peer, name, 3)
                got = peer.header()
                self.assertIsNotNone(got, "no answer to the offer")
                self.assertEqual(got[0], ZSKIP)
                peer.expect(ZRINIT)
                self.send_whole(peer, "NEXT.TXT", b"abc")
                self.assertEqual(self.finish(peer), 1, "a file was not taken")
                self.assertFalse(peer.cancelled())
                self.assertEqual(read(os.path.join(self.dir, "NEXT.TXT")), b"abc")
                os.remove(os.path.join(self.dir, "NEXT.TXT"))

    def test_wildcards_in_offered_names_are_taken_literally(self):
        with open(os.path.join(self.dir, "ABC.TXT"), "wb") as f:
            f.write(b"old")
        peer = self.receiver()
        self.send_whole(peer, "ab?.txt", b"new")
        self.send_whole(peer, "*", b"star")
        self.assertEqual(self.finish(peer), 0)
        stored = {n: read(os.path.join(self.dir, n)) for n in os.listdir(self.dir)}
        self.assertEqual(stored, {"ABC.TXT": b"old", "AB_.TXT": b"new", "_": b"star"})

    def test_long_names_keep_the_fields_after_them_and_stay_apart(self):
        stem = "N" * 300
        peer = self.receiver()
        for tail, data in (("1.TXT", b"first"), ("2.TXT", b"second!")):
            self.offer_file(peer, stem + tail, len(data))
            self.assertEqual(peer.expect(ZRPOS), 0)
            peer.send(bin_header(ZDATA, 0) + subpacket(data, ZCRCE) + bin_header(ZEOF, len(data)))
            peer.expect(ZRINIT)
        self.assertEqual(self.finish(peer), 0)
        names = os.listdir(self.dir)
        self.assertEqual(len(names), 2, names)
        contents = sorted(read(os.path.join(self.dir, n)) for n in names)
        self.assertEqual(contents, [b"first", b"second!"])
        for n in names:
            self.assertLessEqual(len(n), 255)
            self.assertTrue(n.startswith("N" * 200), n)
            # The offered date (0o14000000000 seconds) is the file's, not digits of the name.
            self.assertEqual(int(os.path.getmtime(os.path.join(self.dir, n))) // 2,
                             int(time.mktime(time.localtime(0o14000000000))) // 2)

    def test_an_attention_string_of_pauses_stalls_a_few_seconds_at_most(self):
        peer = self.receiver()
        self.start_data(peer, attention=PAUSE * 60)
        peer.send(subpacket(b"y" * 512, ZCRCG, damaged=True))
        asked = time.monotonic()
        self.assertEqual(peer.expect(ZRPOS, timeout=30), 1024)
        self.assertLess(time.monotonic() - asked, 8)

    def test_a_hang_up_ends_the_attention_strings_pauses(self):
        peer = self.receiver()
        self.start_data(peer, attention=PAUSE * 60)
        peer.send(subpacket(b"y" * 512, ZCRCG, damaged=True))
        time.sleep(0.3)  # the receiver is in the string's first pause
        peer.hang_up()
        gone = time.monotonic()
        self.assertIsNotNone(peer.wait(30))
        self.assertLess(time.monotonic() - gone, 2)

    def test_sender_gives_up_on_a_receiver_that_never_lets_it_on(self):
        path = os.path.join(self.dir, "OUT.BIN")
        with open(path, "wb") as f:
            f.write(os.urandom(200000))
        peer = Peer.start(KIVZ, "send", path)
        self.peers.append(peer)
        peer.send(hex_header(ZRINIT, (CANFDX | CANOVIO | CANFC32) << 24))
        peer.expect(ZFILE)
        peer.subpacket()
        peer.send(hex_header(ZRPOS, 0))
        start = time.monotonic()
        try:
            while peer.proc.poll() is None and time.monotonic() - start < 60:
                if peer.subpacket(timeout=2) is not None:
                    peer.send(hex_header(ZRPOS, 0))
        except (EOFError, OSError):
            pass  # it hung up
        self.assertEqual(peer.wait(5), 1, "the sender still runs")
        self.assertTrue(peer.cancelled())

    # Sparse files past 2 GiB: only the stretch near the end is carried.
    BIG = 2_500_000_000

    def sparse(self, name, size, tail=b""):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.truncate(size)
            if tail:
                f.seek(size - len(tail))
                f.write(tail)
        return path

    def test_a_file_past_2_gib_is_offered_and_sent_from_near_its_end(self):
        tail = os.urandom(1000)
        peer = Peer.start(KIVZ, "send", self.sparse("BIG.BIN", self.BIG, tail))
        self.peers.append(peer)
        peer.send(hex_header(ZRINIT, (CANFDX | CANOVIO | CANFC32) << 24))
        peer.expect(ZFILE)
        data, _ = peer.subpacket()
        self.assertEqual(data.split(b"\0")[1].split(b" ")[0], b"%d" % self.BIG)
        peer.send(hex_header(ZRPOS, self.BIG - len(tail)))
        self.assertEqual(peer.expect(ZDATA), self.BIG - len(tail))
        got = bytearray()
        while True:
            data, end = peer.subpacket()
            got += data
            if end in (ZCRCE, ZCRCW):
                break
        self.assertEqual(bytes(got), tail)
        self.assertEqual(peer.expect(ZEOF), self.BIG)
        peer.send(hex_header(ZRINIT, (CANFDX | CANOVIO | CANFC32) << 24))
        peer.expect(ZFIN)
        peer.send(hex_header(ZFIN))
        self.assertEqual(peer.wait(10), 0)

    def test_a_partial_file_past_2_gib_is_resumed_at_its_end(self):
        path = self.sparse("BIG.BIN", self.BIG)
        tail = os.urandom(1000)
        peer = self.receiver()
        resume = 3 << 24  # ZF0 = ZCRESUM
        peer.send(bin_header(ZFILE, resume) + subpacket(offer("big.bin", self.BIG + 1000), ZCRCW))
        self.assertEqual(peer.expect(ZRPOS), self.BIG)
        peer.send(bin_header(ZDATA, self.BIG) + subpacket(tail, ZCRCE) +
                  bin_header(ZEOF, self.BIG + 1000))
        peer.expect(ZRINIT)
        self.assertEqual(self.finish(peer), 0)
        self.assertEqual(os.path.getsize(path), self.BIG + 1000)
        with open(path, "rb") as f:
            f.seek(self.BIG)
            self.assertEqual(f.read(), tail)

    def test_an_upload_ends_before_it_grows_past_4_gib(self):
        last = (1 << 32) - 1
        path = self.sparse("EDGE.BIN", last - 100)
        peer = self.receiver()
        peer.send(bin_header(ZFILE, 3 << 24) + subpacket(offer("edge.bin", last), ZCRCW))
        self.assertEqual(peer.expect(ZRPOS), last - 100)
        peer.send(bin_header(ZDATA, last - 100) + subpacket(b"z" * 1000, ZCRCE))
        self.assertEqual(peer.wait(15), 1)
        self.assertTrue(peer.cancelled())
        self.assertEqual(os.path.getsize(path), last - 100, "nothing past the last position")

    def test_a_file_of_4_gib_is_refused_before_any_offer(self):
        peer = Peer.start(KIVZ, "send", self.sparse("HUGE.BIN", 1 << 32))
        self.peers.append(peer)
        peer.send(hex_header(ZRINIT, (CANFDX | CANOVIO | CANFC32) << 24))
        self.assertEqual(peer.wait(10), 1)
        try:
            peer.header(0.1)
        except EOFError:
            pass
        self.assertNotIn(b"\x18C\x04", peer.raw, "no offer went out")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_scripted_peer.py PATH_TO_KIVZ")
    KIVZ = sys.argv.pop(1)
    unittest.main(verbosity=2)
