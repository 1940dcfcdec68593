"""lrzsz's sz sends to our receiver (kivz receive DIR), over a socketpair and
over a pseudo-terminal pair; every file must arrive byte-exact.

Usage: interop_receiver_test.py PATH_TO_KIVZ
"""

import os
import pty
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zlink  # noqa: E402

KIVZ = None
SZ = shutil.which("sz")
TIMEOUT = 60

# 1995-06-15 20:00:00 local time: an even second, as a DOS date keeps it.
OFFERED_TIME = time.mktime((1995, 6, 15, 20, 0, 0, 0, 0, -1))


def random_bytes(size, seed):
    rng = random.Random(seed)
    # The awkward bytes in runs first (ZDLE, XON, XOFF, DEL, 0xFF, CR after
    # '@'), then every byte value, then random bytes.
    head = b"\x18" * 9 + b"\x11\x13" * 5 + b"\x7f\xff" * 5 + b"@\r" * 5 + bytes(range(256))
    body = rng.randbytes(max(size - len(head), 0))
    return (head + body)[:size]


def text_bytes(size):
    line = b"The quick brown fox jumps over the lazy dog, 0123456789.\r\n"
    return (line * (size // len(line) + 1))[:size]


class Link:
    """Two descriptors joined: one for kivz, one for sz."""

    def __init__(self, kind):
        self.kind = kind
        if kind == "socket":
            a, b = socket.socketpair()
            self.ours, self.theirs = a.detach(), b.detach()
        else:
            master, slave = pty.openpty()
            tty.setraw(master)
            self.ours, self.theirs = slave, master

    def close(self):
        for fd in (self.ours, self.theirs):
            try:
                os.close(fd)
            except OSError:
                pass


def run_transfer(files, out_dir, sz_args=(), kind="socket"):
    """sz FILES... into kivz receive OUT_DIR; returns (kivz rc, sz rc, what both said)."""
    link = Link(kind)
    err = tempfile.TemporaryFile()
    sz_err = tempfile.TemporaryFile()
    try:
        ours = subprocess.Popen([KIVZ, "receive", out_dir], stdin=link.ours, stdout=link.ours,
                                stderr=err)
        theirs = subprocess.Popen([SZ, "-q", *sz_args, *files], stdin=link.theirs,
                                  stdout=link.theirs, stderr=sz_err)
        link.close()
        try:
            sz_rc = theirs.wait(timeout=TIMEOUT)
            kivz_rc = ours.wait(timeout=TIMEOUT)
        finally:
            for p in (theirs, ours):
                if p.poll() is None:
                    p.kill()
                    p.wait()
        err.seek(0)
        sz_err.seek(0)
        said = err.read().decode("cp437") + sz_err.read().decode("latin-1")[-1000:]
        return kivz_rc, sz_rc, said
    finally:
        link.close()
        err.close()
        sz_err.close()


class ReceiverInterop(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kivz-rx-")
        self.src = os.path.join(self.tmp, "src")
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.src)
        os.mkdir(self.out)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def make(self, name, data, mtime=OFFERED_TIME):
        path = os.path.join(self.src, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))
        return path

    def received(self, name):
        with open(os.path.join(self.out, name.upper()), "rb") as f:
            return f.read()

    def assertSent(self, files, sz_args=(), kind="socket"):
        kivz_rc, sz_rc, screen = run_transfer(files, self.out, sz_args, kind)
        self.assertEqual((kivz_rc, sz_rc), (0, 0), screen)
        return screen

    def test_sizes_byte_exact_over_each_link(self):
        sizes = [0, 1, 1023, 1024, 1025, 65536, 10 * 1024 * 1024]
        for kind in ("socket", "pty"):
            for size in sizes:
                with self.subTest(kind=kind, size=size):
                    shutil.rmtree(self.out)
                    os.mkdir(self.out)
                    data = random_bytes(size, size)
                    self.assertSent([self.make("r%d.bin" % size, data)], kind=kind)
                    self.assertEqual(self.received("r%d.bin" % size), data)
            with self.subTest(kind=kind, what="text"):
                data = text_bytes(100000)
                self.assertSent([self.make("notes.txt", data)], kind=kind)
                self.assertEqual(self.received("notes.txt"), data)

    def test_a_batch_of_files(self):
        files = {"one.dat": random_bytes(3000, 1), "two.txt": text_bytes(5000),
                 "three.bin": random_bytes(70000, 3), "empty": b""}
        self.assertSent([self.make(n, d) for n, d in files.items()])
        for name, data in files.items():
            self.assertEqual(self.received(name), data, name)

    def test_dates_carried(self):
        self.assertSent([self.make("dated.bin", random_bytes(2000, 7))])
        self.assertEqual(os.stat(os.path.join(self.out, "DATED.BIN")).st_mtime, OFFERED_TIME)

    def test_a_complete_file_is_skipped_and_the_batch_goes_on(self):
        old = random_bytes(4000, 8)
        with open(os.path.join(self.out, "KEEP.BIN"), "wb") as f:
            f.write(old)
        new = random_bytes(9000, 9)
        screen = self.assertSent([self.make("keep.bin", random_bytes(4000, 10)),
                                  self.make("next.bin", new)])
        self.assertEqual(self.received("keep.bin"), old)
        self.assertEqual(self.received("next.bin"), new, screen)

    def test_a_partial_file_is_resumed(self):
        data = random_bytes(300000, 11)
        with open(os.path.join(self.out, "PART.BIN"), "wb") as f:
            f.write(data[:123457])
        screen = self.assertSent([self.make("part.bin", data)], sz_args=["-r"])
        self.assertEqual(self.received("part.bin"), data, screen)

    def test_lrzsz_variations(self):
        data = random_bytes(200000, 12)
        for args in (["-e"], ["-o"], ["-w", "4096"], ["-l", "512"], ["-T"], ["-8"]):
            with self.subTest(args=args):
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                screen = self.assertSent([self.make("var.bin", data)], sz_args=args)
                self.assertEqual(self.received("var.bin"), data, screen)

    # The exit code is 0 only when every file went across: 1 when a file of
    # the batch cannot be taken (a directory holds its name), when sz cancels
    # in the middle (its CANs, then silence with the line up) and when the
    # line is hung up in the middle.
    def test_exit_code_is_1_unless_every_file_went_across(self):
        first = random_bytes(3000, 13)
        data = random_bytes(1024 * 1024, 14)
        cut_at = 200000

        def cut(event):
            return zlink.Relay(events=[(zlink.TO_RECEIVER, cut_at, event)])

        cases = (("name taken", [self.make("first.bin", first), self.make("taken.bin", data)],
                  zlink.Relay()),
                 ("sz cancelled", [self.make("cancelled.bin", data)],
                  cut(("inject", zlink.TO_RECEIVER, zlink.CANCEL, "mute"))),
                 ("hung up", [self.make("hungup.bin", data)], cut("hangup")))
        os.mkdir(os.path.join(self.out, "TAKEN.BIN"))
        for label, files, link in cases:
            with self.subTest(label):
                r = zlink.run_pair([SZ, "-q", *files], [KIVZ, "receive", self.out], link=link,
                                   timeout=TIMEOUT)
                self.assertFalse(r.timed_out, r.said())
                self.assertEqual(r.receiver_rc, 1, r.said())
                if label != "name taken":
                    self.assertGreater(r.to_receiver, cut_at, "the data phase had begun")
        self.assertEqual(self.received("first.bin"), first, "the file before the taken name")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    KIVZ = sys.argv.pop(1)
    if not SZ:
        sys.exit("lrzsz's sz is not installed")
    unittest.main(verbosity=2)
