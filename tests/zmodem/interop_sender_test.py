"""Our sender (kivz send FILE) to lrzsz's rz, over a socketpair and over a
pseudo-terminal pair: every file must arrive byte-exact, with its date.

Usage: interop_sender_test.py PATH_TO_KIVZ
"""

import concurrent.futures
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
TIMEOUT = 60

# 1995-06-15 20:00:00 UTC: an even second, as a DOS date keeps it.
FILE_TIME = 803246400


def ensure_rz():
    if shutil.which("rz") is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "install", "-y", "-qq", "lrzsz"],
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), check=False,
                       stdout=subprocess.DEVNULL)
    if shutil.which("rz") is None:
        sys.exit("lrzsz's rz is needed (apt-get install lrzsz)")


def awkward_bytes(size, seed):
    """Runs of ZDLE, XON, XOFF, DEL and 0xFF, CR after '@', every byte value,
    then random bytes."""
    head = (b"\x18" * 9 + b"\x11" * 5 + b"\x13" * 5 + b"\x7f" * 5 + b"\xff" * 5 + b"@\r" * 5
            + b"\x91\x93\x98" * 3 + bytes(range(256)))
    body = random.Random(seed).randbytes(max(size - len(head), 0))
    return (head + body)[:size]


def text_bytes(size):
    line = b"The quick brown fox jumps over the lazy dog, 0123456789.\r\n"
    return (line * (size // len(line) + 1))[:size]


class Case:
    """A source and a target directory, and one file to send."""

    def __init__(self, name, data, partial=None):
        self.src = tempfile.mkdtemp(prefix="kivz-src-")
        self.dst = tempfile.mkdtemp(prefix="kivz-dst-")
        self.name, self.data = name, data
        path = os.path.join(self.src, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FILE_TIME, FILE_TIME))
        if partial is not None:
            with open(os.path.join(self.dst, name.lower()), "wb") as f:
                f.write(partial)

    def run(self, rz_args=(), link=None):
        self.result = zlink.run_pair([KIVZ, "send", self.name], ["rz"] + list(rz_args),
                                     link=link or zlink.SocketPair(), sender_cwd=self.src,
                                     receiver_cwd=self.dst, timeout=TIMEOUT)
        return self

    def received(self):
        # The offer names the file in lower case.
        path = os.path.join(self.dst, self.name.lower())
        if not os.path.exists(path):
            return None, None
        with open(path, "rb") as f:
            return f.read(), int(os.stat(path).st_mtime)

    def cleanup(self):
        shutil.rmtree(self.src, ignore_errors=True)
        shutil.rmtree(self.dst, ignore_errors=True)


def run_all(cases_and_args):
    """Runs the transfers side by side: each spends most of its time in the
    protocol's fixed half-second pauses."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        futures = [pool.submit(case.run, *args) for case, *args in cases_and_args]
        return [f.result() for f in futures]


class SenderToRz(unittest.TestCase):
    def tearDown(self):
        for case in getattr(self, "cases", []):
            case.cleanup()

    def check_arrived(self, case, label):
        r = case.result
        self.assertTrue(r.ok(), "%s: %s" % (label, r.said()))
        data, mtime = case.received()
        self.assertIsNotNone(data, "%s: nothing arrived" % label)
        self.assertEqual(len(data), len(case.data), label)
        self.assertTrue(data == case.data, "%s: contents differ" % label)
        self.assertEqual(mtime, FILE_TIME, "%s: date" % label)

    def test_files_arrive_byte_exact_with_their_dates(self):
        sizes = [0, 1, 1023, 1024, 1025, 64 * 1024, 10 * 1024 * 1024]
        runs = []
        for link in (zlink.SocketPair, zlink.PtyPair):
            for size in sizes:
                runs.append((Case("r%d.bin" % size, awkward_bytes(size, size)), (), link()))
            runs.append((Case("Notes.TXT", text_bytes(20000)), (), link()))
        self.cases = [case for case, *_ in runs]
        run_all(runs)
        for case, _, link in runs:
            self.check_arrived(case, "%s over %s" % (case.name, type(link).__name__))

    def test_rz_variations(self):
        data = awkward_bytes(64 * 1024, 7)
        escaped = Case("escaped.bin", data)
        # rz -r with a partial file asks for the data from its length rounded
        # down to a KiB; the relay counts what we send (the rest, its escapes
        # and frames: far less than the whole file again).
        resumed = Case("resumed.bin", data, partial=data[:40000])
        # A complete file is not sent again, and not touched.
        complete = Case("complete.bin", data, partial=data)
        self.cases = [escaped, resumed, complete]
        run_all([(escaped, ["-e"]), (resumed, ["-r"], zlink.Relay()),
                 (complete, [], zlink.Relay())])

        self.check_arrived(escaped, "rz -e")
        self.check_arrived(resumed, "rz -r")
        self.assertLess(resumed.result.to_receiver, len(data) - 39936 + 8192,
                        "rz -r: the first 39936 bytes were not sent again")
        self.assertGreater(resumed.result.to_receiver, len(data) - 39936)

        self.assertTrue(complete.result.ok(), complete.result.said())
        self.assertEqual(complete.received()[0], data)
        self.assertLess(complete.result.to_receiver, 2048, "complete file: no data sent")

    # The offer asks for no management option, as sz's does, so what becomes
    # of a file the caller holds under the name is the rule of the caller's
    # program: rz keeps it (by default and with -p), stores the new one beside
    # it (-E) or overwrites it (-y); only rz -r resumes (test_rz_variations).
    # A skip is answered with the batch's next file, and the session ends
    # with ZFIN, never with the cancel sequence.
    def test_a_file_the_receiver_holds_is_left_to_its_rule(self):
        old = b"An older file of the caller's, not this one.\r\n" * 1000
        new, fresh = text_bytes(100000), awkward_bytes(30000, 3)
        cases = [([], {"keep.txt": old}), (["-p"], {"keep.txt": old}),
                 (["-E"], {"keep.txt": old, "keep.txt.0": new}), (["-y"], {"keep.txt": new})]
        runs = []
        for args, _ in cases:
            src, dst = tempfile.mkdtemp(prefix="kivz-src-"), tempfile.mkdtemp(prefix="kivz-dst-")
            self.addCleanup(shutil.rmtree, src, True)
            self.addCleanup(shutil.rmtree, dst, True)
            for folder, name, data in ((src, "keep.txt", new), (src, "fresh.bin", fresh),
                                       (dst, "keep.txt", old)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            runs.append((args, src, dst, zlink.Relay(record=True)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            results = list(pool.map(lambda run: zlink.run_pair(
                [KIVZ, "send", "keep.txt", "fresh.bin"], ["rz"] + run[0], link=run[3],
                sender_cwd=run[1], receiver_cwd=run[2], timeout=TIMEOUT), runs))
        for (args, expected), (_, _, dst, link), r in zip(cases, runs, results):
            label = "rz %s" % " ".join(args)
            self.assertTrue(r.ok(), "%s: %s" % (label, r.said()))
            held = {}
            for name in os.listdir(dst):
                with open(os.path.join(dst, name), "rb") as f:
                    held[name] = f.read()
            self.assertEqual(sorted(held), sorted(list(expected) + ["fresh.bin"]), label)
            for name, data in list(expected.items()) + [("fresh.bin", fresh)]:
                self.assertTrue(held[name] == data, "%s: %s differs" % (label, name))
            to_receiver = bytes(link.recorded[zlink.TO_RECEIVER])
            self.assertEqual(zlink.count_headers(to_receiver, zlink.ZFIN), 1, label)
            self.assertNotIn(b"\x18" * 5, to_receiver, "%s: cancelled" % label)

    # A receiver that announces an 8 KiB buffer: the data streams in one
    # frame of ZCRCQ subpackets, moved on by rz's ZACKs, with no ZCRCW stop.
    def test_a_receivers_buffer_is_a_window_not_a_stop(self):
        data = awkward_bytes(2 * 1024 * 1024, 5)
        case = Case("window.bin", data)
        self.cases = [case]
        link = zlink.BufferAnnouncing(8192)
        run_all([(case, [], link)])
        self.check_arrived(case, "8 KiB buffer")
        self.assertGreater(link.rewritten, 0, "no ZRINIT seen")
        wire = bytes(link.wire)
        self.assertEqual(wire.count(b"*\x18C\x0a"), 1, "ZDATA headers")
        self.assertGreater(wire.count(b"\x18j"), len(data) // 2048 // 2, "ZCRCQ subpackets")
        self.assertEqual(wire.count(b"\x18k"), 1, "only the offer's subpacket ends in ZCRCW")

    # After ZEOF, rz's ZACK for the end (it answers the last ZCRCQ as the
    # ZEOF comes in) and its ZRINIT reach us in one read, as zmodem2's do:
    # the relay holds rz's answers until a whole burst is there. Each is read
    # in turn: the ZRINIT behind the ZACK ends the file, and the ZACK is not
    # answered with another ZEOF. (12 and 20 KiB: the last subpacket ends a
    # quarter of the 8 KiB window, so it asks for a ZACK.)
    def test_answers_that_arrive_together_after_zeof_are_each_read(self):
        cases = [Case("together%d.txt" % size, text_bytes(size)) for size in (12288, 20480)]
        links = [zlink.AnswersTogether(8192, record=True) for _ in cases]
        self.cases = cases
        run_all([(case, [], link) for case, link in zip(cases, links)])
        for case, link in zip(cases, links):
            self.check_arrived(case, case.name)
            together = [b for b in link.bursts if b"\x18B03" in b and b"\x18B01" in b]
            self.assertTrue(together, "%s: no ZACK and ZRINIT in one burst: %r"
                            % (case.name, link.bursts))
            to_receiver = bytes(link.recorded[zlink.TO_RECEIVER])
            self.assertEqual(zlink.count_headers(to_receiver, zlink.ZEOF), 1, case.name)
            self.assertEqual(zlink.count_headers(to_receiver, zlink.ZFIN), 1, case.name)

    # A 9,600 bytes/s line behind 256 KiB socket buffers holds far more than
    # two seconds of data: the receiver's silence while it arrives is no lost
    # answer, and the file gets one ZEOF and the session one ZFIN, as from sz.
    def test_one_zeof_on_a_slow_line_behind_large_buffers(self):
        case = Case("slow.txt", text_bytes(64 * 1024))
        link = zlink.Paced(9600, buffer=256 * 1024, record=True)
        self.cases = [case]
        run_all([(case, [], link)])
        self.check_arrived(case, "paced 9600 B/s, 256 KiB buffers")
        to_receiver = bytes(link.recorded[zlink.TO_RECEIVER])
        self.assertEqual(zlink.count_headers(to_receiver, zlink.ZEOF), 1)
        self.assertEqual(zlink.count_headers(to_receiver, zlink.ZFIN), 1)
    # rz takes a stream (its ZRINIT names no buffer): it is asked for a ZACK
    # without stopping, so that the status window can tell how far it has
    # got. What the relay held before the first ZACK came back was asked at
    # distances that double (1, 2, 4 ... KiB); after that about four times a
    # second at the rate rz confirms, whole subpackets apart.
    def test_a_streaming_receiver_is_asked_for_zacks_a_few_times_a_second(self):
        data = awkward_bytes(96 * 1024, 3)
        case = Case("paced.bin", data)
        self.cases = [case]
        link = zlink.Paced(9600)
        case.run([], link)
        self.check_arrived(case, "9,600 B/s")
        acks = [float(piece.split()[0]) for piece in link.transcript
                if "to sender" in piece and "B03" in piece]
        steady = [t for t in acks if t >= 4.0]
        gaps = [b - a for a, b in zip(steady, steady[1:])]
        self.assertGreater(len(gaps), 10, acks)
        self.assertLessEqual(max(gaps), 0.5, acks)
        self.assertGreaterEqual(min(gaps), 0.15, acks)

    # The exit code says whether the file went across: 1 when rz cancels in
    # the middle (its CANs, then silence with the line up), when the line is
    # hung up in the middle, and when there is no such file to send.
    def test_exit_code_is_1_unless_the_file_went_across(self):
        data = awkward_bytes(1024 * 1024, 11)
        cut_at = 200000

        def cut(event):
            return zlink.Relay(events=[(zlink.TO_RECEIVER, cut_at, event)])

        cancelled = Case("cancelled.bin", data)
        hung_up = Case("hungup.bin", data)
        missing = Case("present.bin", b"x")
        missing.name = "missing.bin"
        self.cases = [cancelled, hung_up, missing]
        run_all([(cancelled, [], cut(("inject", zlink.TO_SENDER, zlink.CANCEL, "mute"))),
                 (hung_up, [], cut("hangup")),
                 (missing, [])])
        for case, label in ((cancelled, "rz cancelled"), (hung_up, "hung up"),
                            (missing, "no such file")):
            r = case.result
            self.assertFalse(r.timed_out, "%s: %s" % (label, r.said()))
            self.assertEqual(r.sender_rc, 1, "%s: %s" % (label, r.said()))
        self.assertGreater(cancelled.result.to_receiver, cut_at, "the data phase had begun")
        self.assertGreater(hung_up.result.to_receiver, cut_at, "the data phase had begun")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    KIVZ = os.path.abspath(sys.argv.pop(1))
    os.environ["TZ"] = "UTC"  # both ends turn the file's date into seconds since 1970
    ensure_rz()
    unittest.main(verbosity=2)
