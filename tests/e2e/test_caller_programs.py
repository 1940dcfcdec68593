"""SZ and RZ through the door with each Zmodem program callers run: lrzsz and
the npm libraries of web terminals and desktop terminal programs (zmodem.js,
zmodem-ts, zmodem2; caller_programs.py), where the line between them is one
that has hurt such transfers: answers that arrive together, a slow line
behind deep buffers, a stall in the middle of an upload, a link that eats
control bytes (with ESCCTL). Files the caller
holds are left to the caller's program, a skip on either side ends the
session cleanly and is told, and a batch whose names differ only in case
keeps both. kiv runs behind a zlink relay; the caller's program runs on the
other end, and pyte is the caller's screen. A library that is not installed
is passed over (the script is skipped when none is)."""

import os
import random
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "zmodem"))
import zlink  # noqa: E402
from caller_programs import (NPM, PROGRAMS, ZMODEM2, ZMODEMTS, start_on_line,  # noqa: E402
                             wait_on_line)
from callerline import CallerBehindLink  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from peers import SKIPPED  # noqa: E402

KIV = None

HOME_PROMPT = "1\\>"
UPLOADS_PROMPT = "1\\UPLOADS\\>"
ZRINIT_SEEN = b"\x18B01"
PROMPT_END = b"\\>\x1b[0m"  # the end of the prompt as the line carries it
FROM_DOOR, TO_DOOR = zlink.TO_RECEIVER, zlink.TO_SENDER  # kiv is the relay's sending end
CANCEL = b"\x18" * 5  # escaped data never holds two ZDLEs in a row
ZRPOS = 9


def data(size, seed):
    return random.Random(seed).randbytes(size)


class Door:
    """One session behind `link`: commands typed at the prompt, the caller's
    program run for each transfer, and what went each way since it began."""

    def __init__(self, test, link, config=()):
        self.test = test
        self.dir = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS", *config])
        test.addCleanup(self.dir.remove)
        self.home = os.path.join(self.dir.path, "users", "1")
        self.uploads = os.path.join(self.home, "uploads")
        self.link = link
        self.caller = CallerBehindLink([KIV], self.dir.path, link)
        test.addCleanup(self.caller.close)
        self.prompt = HOME_PROMPT
        test.assertTrue(self.caller.wait_for_text(HOME_PROMPT, timeout=15), self.caller.text())

    def folder(self):
        path = tempfile.mkdtemp(prefix="kive2e.caller.")
        self.test.addCleanup(shutil.rmtree, path, True)
        return path

    def to_uploads(self):
        self.caller.type("cdup\r")
        self.test.assertTrue(self.caller.wait_for_text(UPLOADS_PROMPT), self.caller.text())
        self.prompt = UPLOADS_PROMPT

    def transfer(self, command, seen, argv, waits, cwd, timeout):
        """Types command and runs argv on the caller's end: from the start
        when the program waits for the door's first frame, else once `seen`
        (the door's start) has come. Then waits for the prompt on the line
        (the program may have read the first of it). (exit code, what it
        said, what passed from the door, seconds the program ran)"""
        c, recorded = self.caller, self.link.recorded[FROM_DOOR]
        mark = len(recorded)
        if waits:
            peer = start_on_line(c, argv, cwd, timeout)
            c.type(command + "\r")
        else:
            c.raw = b""
            c.type(command + "\r")
            self.test.assertTrue(c.wait_for(lambda s: seen in s.raw), c.raw[-200:])
            peer = start_on_line(c, argv, cwd, timeout)
        started = time.monotonic()
        code, said = wait_on_line(peer, timeout)
        ran = time.monotonic() - started
        self.test.assertTrue(c.wait_for(lambda s: PROMPT_END in recorded[mark:], timeout=20),
                             f"no prompt after {ran:.1f} s: exit {code}, {said}")
        return code, said, bytes(recorded[mark:]), ran

    def download(self, program, name, payload, options=(), cwd=None, timeout=60):
        with open(os.path.join(self.home, name), "wb") as f:
            f.write(payload)
        cwd = cwd or self.folder()
        return (cwd,) + self.transfer("sz " + name, b"rz\r", program.receive(*options),
                                      program.receiver_waits, cwd, timeout)

    def upload(self, program, files, timeout=60):
        """files: name -> bytes, sent in that order."""
        cwd = self.folder()
        for name, payload in files.items():
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(payload)
        return self.transfer("rz", ZRINIT_SEEN, program.send(*files), program.sender_waits,
                             cwd, timeout)

    def stored(self):
        """The uploads folder: name -> bytes."""
        held = {}
        for name in os.listdir(self.uploads):
            with open(os.path.join(self.uploads, name), "rb") as f:
                held[name] = f.read()
        return held


class CallerPrograms(unittest.TestCase):
    def need(self, program):
        if not program.installed():
            self.skipTest(f"{program.name} is not installed")

    def assert_ended_cleanly(self, code, said, wire, label):
        """The caller's program ended well, after one ZFIN and no cancel."""
        self.assertEqual(code, 0, f"{label}: {said}")
        self.assertEqual(zlink.count_headers(wire, zlink.ZFIN), 1, f"{label}: {said}")
        self.assertNotIn(CANCEL, wire, f"{label}: the door cancelled")

    def assert_arrived(self, path, payload, label):
        with open(path, "rb") as f:
            # Not assertEqual: a megabyte of difference is no message.
            self.assertTrue(f.read() == payload, f"{label}: {os.path.basename(path)} differs")

    def test_a_file_the_caller_holds_is_left_to_the_callers_program(self):
        # The offer asks for no management option, so the library's program
        # applies its own rule to an older, unrelated file of the name: with
        # --keep (rz's rule) it skips the offer, which ends the session with
        # ZFIN and leaves the file as it was; otherwise it takes the new file
        # from its start, never resumed into the old one. (rz and rz -r:
        # test_remote_session.) zmodem2 cannot skip.
        older = b"an older report of the caller's\r\n" * 4000  # longer than the new one
        new = data(100_000, 1)
        for program in NPM:
            with self.subTest(program.name):
                self.need(program)
                door = Door(self, zlink.Relay(record=True))
                for options, expected in ((["--keep"], older), ([], new)):
                    if options and not program.can_skip:
                        continue
                    label = f"{program.name} {' '.join(options)}"
                    cwd = door.folder()
                    with open(os.path.join(cwd, "report.bin"), "wb") as f:
                        f.write(older)
                    _, code, said, wire, _ = door.download(program, "report.bin", new, options, cwd)
                    self.assert_ended_cleanly(code, said, wire, label)
                    self.assert_arrived(os.path.join(cwd, "report.bin"), expected, label)

    def test_downloads_whose_answers_arrive_together(self):
        # The relay hands the door what the caller's program wrote one answer
        # after the other in one read: after ZEOF, zmodem2's ZACK for the end
        # and its ZRINIT. Each is read in turn, so every download ends with
        # one ZEOF and the prompt comes back at once. 12 KiB: the last
        # subpacket ends a quarter of the 8 KiB window the relay announces, so
        # it asks for the ZACK that comes with the ZRINIT.
        payload = data(12 * 1024, 2)
        for program in PROGRAMS:
            with self.subTest(program.name):
                self.need(program)
                link = zlink.AnswersTogether(8192, record=True)
                door = Door(self, link)
                runs = 20 if program is ZMODEM2 else 2
                for run in range(runs):
                    label = f"{program.name}, download {run + 1} of {runs}"
                    cwd, code, said, wire, ran = door.download(program, "together.bin", payload,
                                                               timeout=20)
                    self.assert_ended_cleanly(code, said, wire, label)
                    self.assertEqual(zlink.count_headers(wire, zlink.ZEOF), 1, label)
                    self.assert_arrived(os.path.join(cwd, "together.bin"), payload, label)
                    self.assertLess(ran, 10, label)
                together = [b for b in link.bursts if b"\x18B03" in b and b"\x18B01" in b]
                if program is ZMODEM2:
                    self.assertTrue(together, f"no ZACK and ZRINIT in one read: {link.bursts}")

    def test_one_zeof_on_a_slow_line_behind_deep_buffers(self):
        # 9,600 bytes/s behind 256 KiB socket buffers: the door has written
        # its ZEOF seconds before the data has reached the caller. One ZEOF
        # and one ZFIN go, and zmodem.js, which takes a second ZEOF for an
        # error, ends cleanly. 40 KiB, whole subpackets: the last of them ends
        # the frame (zmodem2 failed on an empty one after it). zmodem-ts is
        # left out: on this line, which delivers in slices of 24 bytes, it
        # fails on a header split between two reads after a subpacket, from
        # sz as well (a third of the files of 8 to 8.05 KiB).
        payload = data(40 * 1024, 3)
        for program in (p for p in PROGRAMS if p is not ZMODEMTS):
            with self.subTest(program.name):
                self.need(program)
                door = Door(self, zlink.Paced(9600, buffer=256 * 1024, record=True))
                cwd, code, said, wire, _ = door.download(program, "slow.bin", payload)
                self.assert_ended_cleanly(code, said, wire, program.name)
                self.assertEqual(zlink.count_headers(wire, zlink.ZEOF), 1, program.name)
                self.assert_arrived(os.path.join(cwd, "slow.bin"), payload, program.name)

    def test_an_upload_sits_out_a_stall(self):
        # The line to the door stalls 200,000 bytes into the upload. The web
        # terminals' libraries cannot go back in the middle of a file: the
        # door sits the stall out, as rz does, and the file needs only the
        # ZRPOS that starts it.
        payload = data(400_000, 4)
        for program in PROGRAMS:
            with self.subTest(program.name):
                self.need(program)
                for seconds in (3, 6):
                    label = f"{program.name}, a stall of {seconds} s"
                    link = zlink.Relay(record=True, events=[(TO_DOOR, 200_000, ("stall", seconds))])
                    door = Door(self, link)
                    door.to_uploads()
                    code, said, wire, _ = door.upload(program, {"stalled.bin": payload})
                    first, last = link.marks.get("stall", (0, 0))
                    self.assertGreaterEqual(last - first, seconds - 0.1, f"{label}: no stall")
                    self.assert_ended_cleanly(code, said, wire, label)
                    self.assertEqual(zlink.count_headers(wire, ZRPOS), 1, label)
                    self.assert_arrived(os.path.join(door.uploads, "STALLED.BIN"), payload, label)
                    self.assertNotIn(b"did not finish", wire, label)

    def test_escctl_over_a_link_that_eats_control_bytes(self):
        # With ESCCTL the door escapes every control byte it sends and its
        # ZRINIT asks the caller's program to do the same. zmodem2's sender
        # escapes none whatever the receiver asks, so its upload cannot
        # cross such a link; it has the download only. (lrzsz:
        # test_control_bytes.)
        payload = data(100_000, 7)  # every byte value, controls among them
        for program in NPM:
            with self.subTest(program.name):
                self.need(program)
                link = zlink.EatsControls(passes=b"\b\n\r\x1b", record=True)
                door = Door(self, link, ["ESCCTL"])
                # (Its headers' control bytes escaped too: count_headers finds none.)
                cwd, code, said, wire, _ = door.download(program, "down.bin", payload)
                self.assertEqual(code, 0, said)
                self.assertNotIn(CANCEL, wire)
                self.assert_arrived(os.path.join(cwd, "down.bin"), payload, program.name)
                if program is not ZMODEM2:
                    door.to_uploads()
                    code, said, wire, _ = door.upload(program, {"up.bin": payload})
                    self.assertEqual(code, 0, said)
                    self.assert_arrived(os.path.join(door.uploads, "UP.BIN"), payload,
                                        program.name)
                    self.assertNotIn(b"did not finish", wire)
                self.assertGreater(link.eaten, 0, "the link dropped nothing")

    def test_names_apart_in_case_and_names_already_here(self):
        # One upload of readme.txt and README.TXT keeps both, the caller told
        # where the second went; a later upload of the name is skipped, told,
        # and the sender's session still ends cleanly. zmodem2 takes no ZSKIP:
        # the door gives it up at the no-progress limit, a minute (the
        # receiver's unit tests, on the test's clock), so it has the batch
        # only. (lrzsz's sz: test_file_names.)
        contents = {"readme.txt": b"in small letters\n", "README.TXT": b"IN CAPITALS, LONGER\n"}
        apart = "README.TXT came twice: the second is stored as README~89F43909.TXT."
        skipped = "README.TXT was skipped: a file of that name is here already."
        for program in NPM:
            with self.subTest(program.name):
                self.need(program)
                door = Door(self, zlink.Relay(record=True))
                door.to_uploads()
                code, said, wire, _ = door.upload(program, contents)
                self.assertEqual(code, 0, said)
                self.assertIn(apart.encode(), wire, said)
                self.assertEqual(door.stored(), {"README.TXT": contents["readme.txt"],
                                                 "README~89F43909.TXT": contents["README.TXT"]})
                if program is ZMODEM2:
                    continue
                code, said, wire, _ = door.upload(program, {"readme.txt": b"a third\n"})
                self.assertEqual(code, 0, said)
                self.assertIn("skipped by the receiver", said)
                self.assertIn(skipped.encode(), wire, said)
                self.assertNotIn(CANCEL, wire)
                self.assertEqual(door.stored()["README.TXT"], contents["readme.txt"])


def main():
    global KIV
    if len(sys.argv) < 2:
        sys.exit("usage: test_caller_programs.py PATH_TO_KIV [unittest arguments]")
    KIV = os.path.abspath(sys.argv.pop(1))
    if not any(p.installed() for p in PROGRAMS):
        print("skipped: neither lrzsz nor an npm Zmodem library is installed")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
