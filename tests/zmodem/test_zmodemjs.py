"""zmodem.js, the Zmodem library of web terminals, against our engine: it
receives what our sender sends and sends to our receiver (8 KiB subpackets
after a ZSINIT that asks for every control character escaped), over a
socketpair; every file must arrive byte-exact with its date. lrzsz's sz and
rz, where installed, first check that the zmodem.js peer itself works, so a
failure below points at our engine and not at the harness.

Usage: test_zmodemjs.py PATH_TO_KIVZ
"""

import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import zlink  # noqa: E402
PEER_DIR = os.path.join(HERE, "zmodemjs")
PEER = os.path.join(PEER_DIR, "peer.js")
NODE = shutil.which("node")
SZ, RZ = shutil.which("sz"), shutil.which("rz")
KIVZ = None
TIMEOUT = 60
SKIPPED = 77  # the exit status ctest counts as a skipped test

# 1995-06-15 20:00:00 local time: an even second, as a DOS date keeps it.
FILE_TIME = time.mktime((1995, 6, 15, 20, 0, 0, 0, 0, -1))


def random_bytes(size, seed):
    # The awkward bytes in runs first (ZDLE, XON, XOFF, DEL, 0xFF, CR after
    # '@'), then every byte value, then random bytes.
    head = b"\x18" * 9 + b"\x11\x13" * 5 + b"\x7f\xff" * 5 + b"@\r" * 5 + bytes(range(256))
    body = random.Random(seed).randbytes(max(size - len(head), 0))
    return (head + body)[:size]


def text_bytes(size):
    line = b"The quick brown fox jumps over the lazy dog, 0123456789.\r\n"
    return (line * (size // len(line) + 1))[:size]


# name -> contents: the sizes around the subpacket lengths either side uses
# (1 KiB ours, 8 KiB zmodem.js) and a run of several 8 KiB subpackets.
FILES = {
    "empty.bin": b"",
    "k1025.bin": random_bytes(1025, 1),
    "k64.bin": random_bytes(64 * 1024, 2),
    "m1.bin": random_bytes(1024 * 1024, 3),
    "text.txt": text_bytes(20000),
}


def run_pair(first, second, cwd_first, cwd_second):
    """Runs two programs joined by a socketpair; returns (rc1, rc2, what both said)."""
    ours, theirs = socket.socketpair()
    logs = [tempfile.TemporaryFile(), tempfile.TemporaryFile()]
    env = dict(os.environ, PEER_TIMEOUT=str(TIMEOUT))
    procs = []
    try:
        for args, cwd, end, log in ((first, cwd_first, ours, logs[0]),
                                    (second, cwd_second, theirs, logs[1])):
            procs.append(subprocess.Popen(args, cwd=cwd, stdin=end, stdout=end, stderr=log,
                                          env=env))
    finally:
        ours.close()
        theirs.close()
    try:
        deadline = time.monotonic() + TIMEOUT
        codes = [p.wait(timeout=max(deadline - time.monotonic(), 1)) for p in procs]
    except subprocess.TimeoutExpired:
        codes = ["timed out", "timed out"]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
    said = []
    for args, log in zip((first, second), logs):
        log.seek(0)
        said.append(f"--- {os.path.basename(args[0])} {args[1]}:\n"
                    + log.read().decode(errors="replace"))
        log.close()
    return codes[0], codes[1], "\n".join(said)


class Transfers(unittest.TestCase):
    """Each test writes its files to a source directory and receives them into
    an empty one; our receiver may store a name in another case."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.runs = 0
        self.fresh_dirs()

    def tearDown(self):
        self.tmp.cleanup()

    def fresh_dirs(self):
        """A new pair of empty source and destination directories."""
        self.runs += 1
        self.src = os.path.join(self.tmp.name, f"src{self.runs}")
        self.dst = os.path.join(self.tmp.name, f"dst{self.runs}")
        os.mkdir(self.src)
        os.mkdir(self.dst)

    def each_file(self, sender, receiver):
        """One session per file: sender(name) and receiver() give the programs."""
        for name in FILES:
            with self.subTest(name):
                self.fresh_dirs()
                self.source(name)
                self.assert_received([name], self.transfer(sender(name), receiver()))

    def source(self, name):
        path = os.path.join(self.src, name)
        with open(path, "wb") as f:
            f.write(FILES[name])
        os.utime(path, (FILE_TIME, FILE_TIME))
        return name

    def transfer(self, sender, receiver):
        rc_send, rc_receive, said = run_pair(sender, receiver, self.src, self.dst)
        self.assertEqual((rc_send, rc_receive), (0, 0), said)
        return said

    def assert_received(self, names, said):
        got = {n.lower(): n for n in os.listdir(self.dst)}
        self.assertEqual(sorted(got), sorted(n.lower() for n in names), said)
        for name in names:
            path = os.path.join(self.dst, got[name.lower()])
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), len(FILES[name]), f"{name}\n{said}")
            self.assertTrue(data == FILES[name], f"{name}: the contents differ\n{said}")
            self.assertAlmostEqual(os.stat(path).st_mtime, FILE_TIME, delta=1,
                                   msg=f"{name}: the date\n{said}")


def peer(*args):
    return [NODE, PEER, *args]


class HarnessWithLrzsz(Transfers):
    """lrzsz and the zmodem.js peer agree: the harness itself is sound."""

    def setUp(self):
        if not (SZ and RZ):
            self.skipTest("lrzsz (sz, rz) is not installed")
        super().setUp()

    def test_sz_to_peer(self):
        names = [self.source(n) for n in FILES]
        self.assert_received(names, self.transfer([SZ, "-q", *names], peer("receive", ".")))

    def test_peer_to_rz(self):
        names = [self.source(n) for n in FILES]
        self.assert_received(names, self.transfer(peer("send", *names), [RZ, "-q"]))


class OurSenderToZmodemJs(Transfers):
    def test_each_file(self):
        self.each_file(lambda name: [KIVZ, "send", name], lambda: peer("receive", "."))

    def test_one_zeof_on_a_slow_line_behind_large_buffers(self):
        # 9,600 bytes/s behind 256 KiB socket buffers: the data takes seconds
        # to arrive after our ZEOF has been written. One ZEOF and one ZFIN go;
        # zmodem.js takes a second ZEOF after its ZRINIT for an error.
        name = self.source("k64.bin")
        link = zlink.Paced(9600, buffer=256 * 1024, record=True)
        r = zlink.run_pair([KIVZ, "send", name], peer("receive", "."), link=link,
                           sender_cwd=self.src, receiver_cwd=self.dst, timeout=TIMEOUT)
        self.assertTrue(r.ok(), r.said())
        self.assert_received([name], r.said())
        to_receiver = bytes(link.recorded[zlink.TO_RECEIVER])
        self.assertEqual(zlink.count_headers(to_receiver, zlink.ZEOF), 1, r.said())
        self.assertEqual(zlink.count_headers(to_receiver, zlink.ZFIN), 1, r.said())

    def test_a_skip_ends_the_session_cleanly_or_goes_on_with_the_batch(self):
        # A web terminal's "skip": the session ends with ZFIN, which zmodem.js
        # takes as its normal end (a cancel would fail it), and a batch goes
        # on with the next file.
        for names, skipped in ((["k64.bin"], "k64.bin"), (["k64.bin", "text.txt"], "k64.bin"),
                               (["k64.bin", "text.txt"], "text.txt")):
            with self.subTest(names=names, skipped=skipped):
                self.fresh_dirs()
                for name in names:
                    self.source(name)
                said = self.transfer([KIVZ, "send", *names],
                                     peer("receive", "--skip", skipped, "."))
                self.assertIn(f"skipped {skipped}", said)
                self.assert_received([n for n in names if n != skipped], said)


class ZmodemJsToOurReceiver(Transfers):
    def test_each_file(self):
        self.each_file(lambda name: peer("send", name), lambda: [KIVZ, "receive", "."])

    def test_batch_of_two(self):
        names = [self.source("m1.bin"), self.source("k1025.bin")]
        self.assert_received(names, self.transfer(peer("send", *names), [KIVZ, "receive", "."]))


def main():
    global KIVZ
    if len(sys.argv) != 2:
        sys.exit("usage: test_zmodemjs.py PATH_TO_KIVZ")
    KIVZ = os.path.abspath(sys.argv.pop())
    missing = None
    if not os.access(KIVZ, os.X_OK):
        missing = f"{KIVZ} is not built yet"
    elif not NODE:
        missing = "node is not installed"
    elif not os.path.isdir(os.path.join(PEER_DIR, "node_modules", "zmodem.js")):
        missing = f"zmodem.js is not installed in {PEER_DIR} (run make zmodemjs)"
    if missing:
        print(f"skipped: {missing}")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
