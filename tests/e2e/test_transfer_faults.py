"""A caller and a sysop who do not play along: transfers that break off while
the caller's program keeps talking, signals in the middle of a transfer,
symbolic links in the caller's folder, floods of bytes the line input drops.
kiv runs on one end of a socketpair; the test is the caller's program, or
runs lrzsz there."""

import binascii
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, CallerWithSysop  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from ptyscreen import cpu_seconds  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

HOME_PROMPT = "1\\>"
UPLOADS_PROMPT = "1\\UPLOADS\\>"
ZRINIT_SEEN = b"\x18B01"
CANCEL = b"\x18" * 8  # the cancel sequence's CANs; data never holds two ZDLEs in a row

ZRINIT, ZRPOS = 1, 9


def hex_header(frame_type, p):
    """A Zmodem hex header as a receiver sends it, with its CRC-16."""
    body = bytes([frame_type]) + bytes(p)
    crc = binascii.crc_hqx(body, 0)
    return b"**\x18B" + (body + crc.to_bytes(2, "big")).hex().encode() + b"\r\n\x11"


def have_lrzsz():
    return shutil.which("sz") and shutil.which("rz")


class TransferFaults(unittest.TestCase):
    def door(self, kind=CallerLine):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        caller = kind([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(HOME_PROMPT, timeout=15), caller.text())
        self.home = os.path.join(door.path, "users", "1")
        return door, caller

    def start_upload(self, caller):
        caller.type("cdup\r")
        self.assertTrue(caller.wait_for_text(UPLOADS_PROMPT), caller.text())
        caller.type("rz\r")
        self.assertTrue(caller.wait_for(lambda s: ZRINIT_SEEN in s.raw), caller.raw[-200:])

    def peer_dir(self):
        path = tempfile.mkdtemp(prefix="kive2e.peer.")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def assert_ends_within(self, caller, seconds, since):
        code = caller.wait_exit(seconds + 5.0)
        self.assertIsNotNone(code, "the door ran on")
        self.assertLess(time.monotonic() - since, seconds)

    # --- A flood of dropped bytes -------------------------------------------

    def test_a_flood_of_nul_bytes_costs_no_more_than_typed_bytes(self):
        _, caller = self.door()
        caller.type(b"\0" * 100_000 + b"dir\r")
        sent = time.monotonic()
        self.assertTrue(caller.wait_for_text("UPLOADS", timeout=15), caller.text())
        self.assertLess(time.monotonic() - sent, 1.0)

    def test_nul_bytes_without_end_take_no_whole_core_and_the_door_still_answers(self):
        _, caller = self.door()
        stop = threading.Event()

        def flood():
            while not stop.is_set():
                try:
                    caller.sock.sendall(b"\0" * 65536)
                except OSError:
                    return

        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        time.sleep(2.0)  # the door paces such input once it has run for a second
        used = cpu_seconds(caller.process.pid, 3.0)
        stop.set()
        flooder.join(10)
        self.assertLess(used, 0.5)  # was the whole core, 3 s
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS", timeout=15), caller.text())

    # --- Signals during a transfer --------------------------------------------

    def test_a_signal_ends_an_upload_waiting_for_a_sender(self):
        # Silent, or chattering so that received bytes are always queued.
        for signal_number, chatter in ((signal.SIGTERM, False), (signal.SIGTERM, True),
                                       (signal.SIGHUP, True)):
            with self.subTest(signal=signal_number.name, chatter=chatter):
                _, caller = self.door()
                self.start_upload(caller)
                caller.raw = b""
                os.kill(caller.process.pid, signal_number)
                killed = time.monotonic()
                while caller.process.poll() is None and time.monotonic() - killed < 5.0:
                    if chatter:
                        try:
                            caller.write(b"garbage " * 512)
                        except OSError:
                            break
                    caller.pump(0.01)
                self.assert_ends_within(caller, 2.0, killed)
                if signal_number == signal.SIGTERM:
                    caller.pump(0.2)
                    self.assertIn(CANCEL, caller.raw)

    def test_sigterm_ends_a_long_download_with_the_cancel_sequence(self):
        _, caller = self.door()
        with open(os.path.join(self.home, "big.bin"), "wb") as f:
            f.write(os.urandom(1 << 20) * 64)
        caller.type("sz big.bin\r")
        self.assertTrue(caller.wait_for(lambda s: b"rz\r" in s.raw), caller.raw[-200:])
        # The caller's receiver, slow enough that 64 MiB would take many seconds.
        caller.write(hex_header(ZRINIT, [0, 0, 0, 0x23]))
        received = b""
        while b"\x18C\x04" not in received and b"\x18A\x04" not in received:  # ZFILE
            data = caller.read_some(10.0)
            self.assertTrue(data, received[-200:])
            received += data
        caller.write(hex_header(ZRPOS, [0, 0, 0, 0]))
        received = b""
        while len(received) < 1 << 20:
            data = caller.read_some(10.0)
            self.assertTrue(data, "the download stalled")
            received += data
        os.kill(caller.process.pid, signal.SIGTERM)
        killed = time.monotonic()
        after = b""
        while caller.process.poll() is None and time.monotonic() - killed < 10.0:
            after += caller.read_some(0.01)[-4096:]
            after = after[-65536:]
            time.sleep(0.01)
        self.assert_ends_within(caller, 2.0, killed)
        after += caller.read_some(0.5)
        self.assertIn(CANCEL, after)

    # --- After a transfer that broke off ---------------------------------------

    def test_input_after_a_cancelled_upload_is_dropped_until_the_line_is_quiet(self):
        door, caller = self.door(CallerWithSysop)
        self.start_upload(caller)
        caller.raw = b""
        # The caller's program keeps streaming after the sysop's ESC: none of
        # it is a command, an "exit" line least of all.
        junk = b"exit\rgarbage\r" * 20
        caller.sysop.write(b"\x1b")
        cancelled = None
        started = time.monotonic()
        while time.monotonic() - started < 30.0:
            caller.write(junk)
            caller.pump(0.02)
            if cancelled is None and CANCEL in caller.raw:
                cancelled = time.monotonic()
            if cancelled is not None and time.monotonic() - cancelled > 2.0:
                break
        self.assertIsNotNone(cancelled, "the upload was not cancelled")
        self.assertIsNone(caller.process.poll(), "an exit line ended the session")
        self.assertTrue(caller.wait_for(lambda s: s.text().count(UPLOADS_PROMPT) >= 2),
                        caller.text())
        self.assertNotIn("Bad command", caller.text())
        caller.type("cdup\r")  # the prompt takes commands again
        self.assertTrue(caller.wait_for_text("already there"), caller.text())
        self.assertIsNone(caller.process.poll())

    # --- Symbolic links ----------------------------------------------------------

    def test_links_that_leave_the_callers_tree_name_no_file(self):
        _, caller = self.door()
        outside = self.peer_dir()
        secret = os.path.join(outside, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"the sysop's own\r\n")
        os.symlink(secret, os.path.join(self.home, "out.txt"))
        commands = (("sz out.txt", "File doesn't exist"),
                    ("del out.txt", "File doesn't exist."),
                    ("ren out.txt new.txt", "OUT.TXT doesn't exist!"))
        for command, answer in commands:
            with self.subTest(command):
                caller.type(command + "\r")
                self.assertTrue(caller.wait_for_text(answer), caller.text())
        caller.type("dir\r")
        self.assertTrue(caller.wait_for(lambda s: s.text().count(HOME_PROMPT) >= 5),
                        caller.text())
        listing = caller.text().split("1\\>dir")[1]
        self.assertIn("UPLOADS", listing)
        self.assertNotIn("OUT", listing)
        self.assertTrue(os.path.islink(os.path.join(self.home, "out.txt")))
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"the sysop's own\r\n")

    def test_a_link_inside_the_tree_downloads(self):
        if not have_lrzsz():
            self.skipTest("lrzsz is not installed")
        _, caller = self.door()
        payload = os.urandom(50_000)
        with open(os.path.join(self.home, "uploads", "real.bin"), "wb") as f:
            f.write(payload)
        os.symlink(os.path.join("uploads", "real.bin"), os.path.join(self.home, "link.bin"))
        caller.type("sz link.bin\r")
        self.assertTrue(caller.wait_for(lambda s: b"rz\r" in s.raw), caller.text())
        downloads = self.peer_dir()
        code, stderr = caller.run_peer(["rz", "-q"], downloads)
        self.assertEqual(code, 0, stderr)
        with open(os.path.join(downloads, "link.bin"), "rb") as f:
            self.assertTrue(f.read() == payload, "link.bin arrived changed")

    def test_a_resumed_upload_does_not_append_through_a_link_outside(self):
        if not have_lrzsz():
            self.skipTest("lrzsz is not installed")
        _, caller = self.door()
        upload = os.urandom(100_000)
        outside = self.peer_dir()
        target = os.path.join(outside, "victim.bin")
        with open(target, "wb") as f:
            f.write(upload[:40_000])
        os.symlink(target, os.path.join(self.home, "uploads", "UPLOAD.BIN"))
        sender = self.peer_dir()
        with open(os.path.join(sender, "upload.bin"), "wb") as f:
            f.write(upload)
        self.start_upload(caller)
        caller.run_peer(["sz", "-q", "-r", "upload.bin"], sender)
        with open(target, "rb") as f:
            self.assertTrue(f.read() == upload[:40_000], "the upload appended outside")
        self.assertTrue(caller.wait_for(lambda s: s.text().count(UPLOADS_PROMPT) >= 2),
                        caller.text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
