"""The npm Zmodem libraries of web terminals and desktop terminal programs
against our engine: each receives what our sender sends and sends to our
receiver, over a socketpair; every file must arrive byte-exact, with its date
where the library keeps dates. The peers (in zmodemjs/, installed by `make
zmodemjs`):
  zmodem.js  peer.js            8 KiB subpackets after a ZSINIT that asks for
                                every control character escaped
  zmodem-ts  peer_zmodem_ts.js  its TypeScript fork, the same on the line
  zmodem2    peer_zmodem2.js    a library of its own: 8 KiB subpackets, an
                                8 KiB receive window, no dates either way
lrzsz's sz and rz, where installed, first check that each peer itself works,
so a failure below points at our engine and not at the harness. A peer whose
library is not installed is skipped.
An upload also goes through a relay that stalls the line for a few seconds
in the middle of the file: zmodem.js cannot go back in the middle of a file
and fails on any ZRPOS there, so the receiver must sit the stall out, as rz
does.

Usage: test_zmodemjs.py PATH_TO_KIVZ [unittest arguments, such as a class to run]
"""

import dataclasses
import os
import random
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
import zlink  # noqa: E402
PEER_DIR = os.path.join(HERE, "zmodemjs")
NODE = shutil.which("node")
SZ, RZ = shutil.which("sz"), shutil.which("rz")
sys.path.insert(0, HERE)
from zlink import TO_RECEIVER, TO_SENDER, Relay  # noqa: E402
from zlink import run_pair as run_linked  # noqa: E402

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


@dataclasses.dataclass(frozen=True)
class Peer:
    library: str      # the npm package
    program: str      # its peer program in PEER_DIR
    keeps_dates: bool  # sends a file's date and sets the date of one it receives
    can_skip: bool = True  # its receiver can skip an offer (peer --skip)
    downloads: tuple = tuple(FILES)  # the files our sender sends it one by one

    def installed(self):
        return os.path.isdir(os.path.join(PEER_DIR, "node_modules", self.library))

    def argv(self, *args):
        return [NODE, os.path.join(PEER_DIR, self.program), *args]


PEERS = (
    Peer("zmodem.js", "peer.js", keeps_dates=True),
    Peer("zmodem-ts", "peer_zmodem_ts.js", keeps_dates=True),
    # zmodem2 announces an 8 KiB buffer, so our sender asks for a ZACK every
    # 2 KiB; for a file of a whole number of 2 KiB (k64.bin, m1.bin) the ZACK
    # for the end comes in one read with the ZRINIT that answers our ZEOF.
    # It cannot skip an offer.
    Peer("zmodem2", "peer_zmodem2.js", keeps_dates=False, can_skip=False),
)


class Transfers(unittest.TestCase):
    """Each test writes its files to a source directory and receives them into
    an empty one; our receiver may store a name in another case. `peer` is
    set by each concrete class (see below)."""

    peer = None

    def setUp(self):
        if not self.peer.installed():
            self.skipTest(f"{self.peer.library} is not installed in {PEER_DIR} "
                          "(run make zmodemjs)")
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

    def each_file(self, sender, receiver, names=FILES):
        """One session per file: sender(name) and receiver() give the programs."""
        for name in names:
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
            if self.peer.keeps_dates:
                self.assertAlmostEqual(os.stat(path).st_mtime, FILE_TIME, delta=1,
                                       msg=f"{name}: the date\n{said}")


# The cases, each run with every peer: a class per case and peer is made
# below, named after both (HarnessWithLrzsz_zmodem2 ...).

class HarnessWithLrzsz:
    """lrzsz and the peer agree: the harness itself is sound."""

    def setUp(self):
        if not (SZ and RZ):
            self.skipTest("lrzsz (sz, rz) is not installed")
        super().setUp()

    def test_sz_to_peer(self):
        names = [self.source(n) for n in FILES]
        self.assert_received(names, self.transfer([SZ, "-q", *names],
                                                  self.peer.argv("receive", ".")))

    def test_peer_to_rz(self):
        names = [self.source(n) for n in FILES]
        self.assert_received(names, self.transfer(self.peer.argv("send", *names), [RZ, "-q"]))


class OurSenderToPeer:
    def test_each_file(self):
        self.each_file(lambda name: [KIVZ, "send", name], lambda: self.peer.argv("receive", "."),
                       self.peer.downloads)

    def test_one_zeof_on_a_slow_line_behind_large_buffers(self):
        # 9,600 bytes/s behind 256 KiB socket buffers: the data takes seconds
        # to arrive after our ZEOF has been written. One ZEOF and one ZFIN go;
        # zmodem.js takes a second ZEOF after its ZRINIT for an error.
        name = self.source("k64.bin")
        link = zlink.Paced(9600, buffer=256 * 1024, record=True)
        r = zlink.run_pair([KIVZ, "send", name], self.peer.argv("receive", "."), link=link,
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
        if not self.peer.can_skip:
            self.skipTest(f"{self.peer.library} cannot skip an offer")
        for names, skipped in ((["k64.bin"], "k64.bin"), (["k64.bin", "text.txt"], "k64.bin"),
                               (["k64.bin", "text.txt"], "text.txt")):
            with self.subTest(names=names, skipped=skipped):
                self.fresh_dirs()
                for name in names:
                    self.source(name)
                said = self.transfer([KIVZ, "send", *names],
                                     self.peer.argv("receive", "--skip", skipped, "."))
                self.assertIn(f"skipped {skipped}", said)
                self.assert_received([n for n in names if n != skipped], said)


class PeerToOurReceiver:
    def test_each_file(self):
        self.each_file(lambda name: self.peer.argv("send", name), lambda: [KIVZ, "receive", "."])

    def test_batch_of_two(self):
        names = [self.source("m1.bin"), self.source("k1025.bin")]
        self.assert_received(names, self.transfer(self.peer.argv("send", *names),
                                                  [KIVZ, "receive", "."]))


for _case in (HarnessWithLrzsz, OurSenderToPeer, PeerToOurReceiver):
    for _peer in PEERS:
        _name = _case.__name__ + "_" + re.sub(r"\W", "", _peer.library)
        globals()[_name] = type(_name, (_case, Transfers), {"peer": _peer})


class BackChannelKept(Relay):
    """A relay that stalls as its events say and keeps what the receiver
    sends back, so that its ZRPOS headers can be counted."""

    ZRPOS = re.compile(rb"\*\*\x18B09")

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.back = bytearray()

    def alter(self, direction, data, offset):
        if direction == TO_SENDER:
            self.back += data
        return data

    def zrpos_count(self):
        return len(self.ZRPOS.findall(bytes(self.back)))


class StalledUpload(Transfers):
    """zmodem.js sends the 1 MiB file; the line to the receiver stalls once,
    200,000 bytes in, for 3 s and for 6 s. rz, where installed, shows that the
    stall is survivable; our receiver must do as well, with the one ZRPOS
    that starts the file."""

    peer = PEERS[0]

    def stalled(self, receiver, seconds):
        self.fresh_dirs()
        self.source("m1.bin")
        link = BackChannelKept(events=[(TO_RECEIVER, 200000, ("stall", seconds))])
        r = run_linked(self.peer.argv("send", "m1.bin"), receiver, link=link, sender_cwd=self.src,
                       receiver_cwd=self.dst, timeout=TIMEOUT)
        first, last = r.marks.get("stall", (0, 0))
        self.assertGreaterEqual(last - first, seconds - 0.1, "the line did not stall")
        self.assertTrue(r.ok(), r.said())
        self.assert_received(["m1.bin"], r.said())
        self.assertEqual(link.zrpos_count(), 1, r.said())

    def test_rz_sits_out_a_stall(self):
        if not RZ:
            self.skipTest("lrzsz's rz is not installed")
        for seconds in (3, 6):
            with self.subTest(seconds=seconds):
                self.stalled([RZ, "-q"], seconds)

    def test_our_receiver_sits_out_a_stall(self):
        for seconds in (3, 6):
            with self.subTest(seconds=seconds):
                self.stalled([KIVZ, "receive", "."], seconds)


def main():
    global KIVZ
    if len(sys.argv) < 2:
        sys.exit("usage: test_zmodemjs.py PATH_TO_KIVZ [unittest arguments]")
    KIVZ = os.path.abspath(sys.argv.pop(1))
    missing = None
    if not os.access(KIVZ, os.X_OK):
        missing = f"{KIVZ} is not built yet"
    elif not NODE:
        missing = "node is not installed"
    elif not any(p.installed() for p in PEERS):
        missing = f"no Zmodem library is installed in {PEER_DIR} (run make zmodemjs)"
    if missing:
        print(f"skipped: {missing}")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
