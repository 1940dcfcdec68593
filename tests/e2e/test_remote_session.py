"""A BBS runs kiv for a caller: the drop file names the caller, the caller's
line is kiv's standard input/output (or a serial device), and the caller's
terminal is pyte."""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, CallerPty  # noqa: E402
from doordir import DOOR_SYS, DORINFO1_DEF, DoorDirectory  # noqa: E402
from ptyscreen import wake_ups_per_second  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

# What the caller's screen receives when the door starts in the status
# colours (white on blue) and the start-up report goes green, light green for
# the FOSSIL line's identification, and back to light grey on black.
STARTUP_COLOURS_FOSSIL = b"\x1b[1;37m\x1b[44m\x1b[0;32m\x1b[1;32m\x1b[0m"
STARTUP_COLOURS_SERIAL = b"\x1b[1;37m\x1b[44m\x1b[0;32m\x1b[0m"


class RemoteSession(unittest.TestCase):
    def run_session(self, caller, door, first_name, startup_colours):
        c = caller
        self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
        self.assertIn(startup_colours, c.raw)
        self.assertNotIn(b"Checking for RIP", c.raw)  # the sysop's screen only
        self.assertIn('Type "?" for help', c.text())
        x, y = c.find("1\\>")
        self.assertEqual(c.cell(x, y).fg, "cyan")

        c.type("dir\r")
        self.assertTrue(c.wait_for_text("UPLOADS"), c.text())

        with open(os.path.join(door.path, "users", "1", "report.txt"), "w") as f:
            f.write("quarterly\n")
        c.type("ren report.txt new.txt\r")
        self.assertTrue(c.wait_for_text("Are you sure you want to rename REPORT.TXT to NEW.TXT?"),
                        c.text())
        c.type("y")
        self.assertTrue(c.wait_for(lambda s: s.text().count("1\\>") >= 3), c.text())
        self.assertTrue(os.path.exists(os.path.join(door.path, "users", "1", "NEW.TXT")))

        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)
        log = door.read("kiv.log").decode("latin-1")
        self.assertIn("User Name : " + first_name, log)
        self.assertIn("Exited    : ", log)

    def hang_up_in_the_middle(self, caller, door):
        c = caller
        self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
        c.type("di")
        c.pump(0.2)
        registry, settings = door.read("kivuser.dat"), door.read("kiv.dat")
        started = time.monotonic()
        c.hang_up()
        self.assertEqual(c.wait_exit(5.0), 0)
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertEqual(door.read("kivuser.dat"), registry)
        self.assertEqual(door.read("kiv.dat"), settings)
        self.assertNotIn("Exited", door.read("kiv.log").decode("latin-1"))

    def stdio_door(self, drop_name, drop_lines, bbstype):
        door = DoorDirectory(drop_name, drop_lines,
                             ["FOSSIL", "BBSTYPE " + bbstype, "STATFORE 15", "STATBACK 1"])
        self.addCleanup(door.remove)
        caller = CallerLine([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        return door, caller

    def test_door_sys_caller_on_standard_io(self):
        door, caller = self.stdio_door("DOOR.SYS", DOOR_SYS, "DOORSYS")
        self.run_session(caller, door, "JOE CALLER", STARTUP_COLOURS_FOSSIL)

    def test_dorinfo1_caller_on_standard_io(self):
        door, caller = self.stdio_door("dorinfo1.def", DORINFO1_DEF, "DORINFO1")
        self.run_session(caller, door, "ANN OTHER", STARTUP_COLOURS_FOSSIL)

    def test_caller_hangs_up_in_the_middle(self):
        door, caller = self.stdio_door("DOOR.SYS", DOOR_SYS, "DOORSYS")
        self.hang_up_in_the_middle(caller, door)

    def test_the_prompt_comes_in_one_round_trip(self):
        """The RIP query is followed by a cursor-position request: pyte answers
        it, and that answer ends the wait. A terminal that answers nothing
        waits out the query (1.55 s); the same answer coming later, at the
        prompt, is no typed text."""
        for answers, least, most in ((True, 0.0, 0.3), (False, 1.5, 2.5)):
            with self.subTest(answers_cursor_request=answers):
                door, caller = self.stdio_door("DOOR.SYS", DOOR_SYS, "DOORSYS")
                started = time.monotonic()
                caller.answers_requests = answers
                self.assertTrue(caller.wait_for_text("1\\>", timeout=15), caller.text())
                self.assertGreaterEqual(time.monotonic() - started, least)
                self.assertLess(time.monotonic() - started, most)
                # The late answer and the typed text come in one write: the door
                # acts on the text at once, with no sysop's screen to wake it.
                caller.type(("" if answers else "\x1b[25;1R") + "exit\r")
                self.assertEqual(caller.wait_exit(1.0), 0, caller.text())

    def test_a_detached_session_at_the_prompt_sleeps(self):
        """No sysop's screen shows the status line and the socket's hang-up
        wakes the door: left alone at the prompt it sleeps until its next time
        check, a minute away."""
        door, caller = self.stdio_door("DOOR.SYS", DOOR_SYS, "DOORSYS")
        self.assertTrue(caller.wait_for_text("1\\>", timeout=15), caller.text())
        caller.pump(0.5)
        self.assertLess(wake_ups_per_second(caller.process.pid, 3.0), 0.5)
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)

    def run_peer(self, caller, argv, cwd):
        """Runs a Zmodem program on the caller's end of the line, as a
        terminal program does when the door starts a transfer."""
        fd = caller.fileno()
        peer = subprocess.run(argv, cwd=cwd, stdin=fd, stdout=fd, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual(peer.returncode, 0, peer.stderr.decode("latin-1", "replace"))

    def test_download_and_upload_through_the_door(self):
        if not shutil.which("rz") or not shutil.which("sz"):
            self.skipTest("lrzsz is not installed")
        door, caller = self.stdio_door("DOOR.SYS", DOOR_SYS, "DOORSYS")
        c = caller
        self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
        home = os.path.join(door.path, "users", "1")
        download = os.urandom(100_000) + bytes(range(256)) * 64
        with open(os.path.join(home, "report.bin"), "wb") as f:
            f.write(download)

        c.type("sz report.bin\r")
        self.assertTrue(c.wait_for(lambda s: b"rz\r" in s.raw), c.raw[-200:])
        downloads = tempfile.mkdtemp(prefix="kive2e.rz.")
        self.addCleanup(shutil.rmtree, downloads, True)
        self.run_peer(c, ["rz", "-q"], downloads)
        self.assertEqual(os.listdir(downloads), ["report.bin"])  # offered in small letters
        with open(os.path.join(downloads, "report.bin"), "rb") as f:
            self.assertEqual(f.read(), download)
        self.assertTrue(c.wait_for(lambda s: s.text().count("1\\>") >= 2), c.text())

        c.type("cdup\r")
        self.assertTrue(c.wait_for_text("1\\UPLOADS\\>"), c.text())
        upload_dir = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, upload_dir, True)
        upload = os.urandom(70_000)
        with open(os.path.join(upload_dir, "upload.bin"), "wb") as f:
            f.write(upload)
        c.type("rz\r")
        self.assertTrue(c.wait_for(lambda s: b"\x18B01" in s.raw), c.raw[-200:])  # ZRINIT
        self.run_peer(c, ["sz", "-q", "upload.bin"], upload_dir)
        received = [n for n in os.listdir(os.path.join(home, "uploads"))
                    if n.lower() == "upload.bin"]
        self.assertEqual(len(received), 1, os.listdir(os.path.join(home, "uploads")))
        with open(os.path.join(home, "uploads", received[0]), "rb") as f:
            self.assertEqual(f.read(), upload)
        self.assertTrue(c.wait_for(lambda s: s.text().count("1\\UPLOADS\\>") >= 2), c.text())

        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)

    def test_a_download_leaves_a_file_the_caller_holds_to_the_callers_program(self):
        """The caller's folder holds an older, unrelated report.bin: rz keeps
        it (no resume into it), the session ends cleanly and the prompt
        returns; a real partial of the file is completed with rz -r."""
        if not shutil.which("rz"):
            self.skipTest("lrzsz is not installed")
        door, caller = self.stdio_door("DOOR.SYS", DOOR_SYS, "DOORSYS")
        c = caller
        self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
        download = os.urandom(100_000)
        with open(os.path.join(door.path, "users", "1", "report.bin"), "wb") as f:
            f.write(download)
        downloads = tempfile.mkdtemp(prefix="kive2e.rz.")
        self.addCleanup(shutil.rmtree, downloads, True)
        kept = os.path.join(downloads, "report.bin")
        for rz_args, held, expected in ((["-q"], b"an older report\n" * 3000, None),
                                        (["-q", "-r"], download[:40_000], download)):
            with open(kept, "wb") as f:
                f.write(held)
            prompts = c.text().count("1\\>")
            c.type("sz report.bin\r")
            self.assertTrue(c.wait_for(lambda s: s.raw.count(b"rz\r") > 0), c.raw[-200:])
            c.raw = b""
            self.run_peer(c, ["rz"] + rz_args, downloads)
            with open(kept, "rb") as f:
                self.assertTrue(f.read() == (expected or held), f"rz {rz_args}: report.bin")
            self.assertTrue(c.wait_for(lambda s: s.text().count("1\\>") > prompts), c.text())
            self.assertNotIn("Unable", c.text())
            self.assertNotIn(b"\x18" * 5, c.raw, "the door cancelled after the transfer")
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)

    def upload_cut_after(self, caller, argv, cwd, cut):
        """Runs the caller's sz through a relay that hangs the line up once
        `cut` bytes have gone to the door; returns the bytes forwarded."""
        mine, theirs = socket.socketpair()
        peer = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                stderr=subprocess.DEVNULL)
        theirs.close()
        line, forwarded = caller.sock, 0
        try:
            while forwarded < cut:
                ready, _, _ = select.select([mine, line], [], [], 10)
                self.assertTrue(ready, "the upload stalled at %d bytes" % forwarded)
                if line in ready:
                    mine.sendall(line.recv(65536))
                if mine in ready:
                    data = mine.recv(min(65536, cut - forwarded))
                    self.assertTrue(data, "sz ended at %d bytes" % forwarded)
                    line.sendall(data)
                    forwarded += len(data)
        finally:
            caller.hang_up()
            mine.close()
            peer.kill()
            peer.wait()
        return forwarded

    def test_upload_cut_by_a_hang_up_resumes_byte_exact(self):
        if not shutil.which("sz"):
            self.skipTest("lrzsz is not installed")
        upload_dir = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, upload_dir, True)
        upload = os.urandom(1_000_000)
        with open(os.path.join(upload_dir, "upload.bin"), "wb") as f:
            f.write(upload)
        door, caller = self.stdio_door("DOOR.SYS", DOOR_SYS, "DOORSYS")
        uploads = os.path.join(door.path, "users", "1", "uploads")

        def start_upload(c):
            self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
            c.type("cdup\r")
            self.assertTrue(c.wait_for_text("1\\UPLOADS\\>"), c.text())
            c.type("rz\r")
            self.assertTrue(c.wait_for(lambda s: b"\x18B01" in s.raw), c.raw[-200:])  # ZRINIT

        # The line drops in the middle of the fifth 64 KiB block: the door
        # keeps every byte that came whole, not only the blocks written.
        start_upload(caller)
        cut = 300_000
        self.upload_cut_after(caller, ["sz", "-q", "upload.bin"], upload_dir, cut)
        self.assertEqual(caller.wait_exit(10.0), 0)
        with open(os.path.join(uploads, "UPLOAD.BIN"), "rb") as f:
            partial = f.read()
        self.assertGreater(len(partial), 4 * 65536 + 8192)
        self.assertLessEqual(len(partial), cut)
        self.assertEqual(partial, upload[:len(partial)])

        # The caller calls back and resumes (sz -r): the door asks from the
        # end of what it holds, and the file ends byte-exact.
        again = CallerLine([KIV], cwd=door.path)
        self.addCleanup(again.close)
        start_upload(again)
        self.run_peer(again, ["sz", "-q", "-r", "upload.bin"], upload_dir)
        with open(os.path.join(uploads, "UPLOAD.BIN"), "rb") as f:
            self.assertEqual(f.read(), upload)
        self.assertTrue(again.wait_for(lambda s: s.text().count("1\\UPLOADS\\>") >= 2),
                        again.text())
        again.type("exit\r")
        self.assertEqual(again.wait_exit(), 0)

    def serial_door(self):
        caller = CallerPty([KIV], cwd=None)
        door = DoorDirectory("DOOR.SYS", DOOR_SYS,
                             ["COMDEV1 " + caller.slave_path, "BBSTYPE DOORSYS",
                              "STATFORE 15", "STATBACK 1"])
        caller._cwd = door.path
        self.addCleanup(door.remove)
        self.addCleanup(caller.close)
        caller.start()
        return door, caller

    def test_serial_caller_on_a_pseudo_terminal(self):
        door, caller = self.serial_door()
        self.run_session(caller, door, "JOE CALLER", STARTUP_COLOURS_SERIAL)

    def test_serial_caller_hangs_up(self):
        door, caller = self.serial_door()
        self.hang_up_in_the_middle(caller, door)


if __name__ == "__main__":
    unittest.main(verbosity=2)
