"""Uploads that cannot fill the disk: the caller's files (home and uploads)
stay within kiv.dat's MaxUserSize, and an upload stops while the file system
keeps its reserve. lrzsz's sz is the caller's program, or the test sends a
file that says one size and sends more."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "zmodem"))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory, config_bytes  # noqa: E402
from zpeer import ZCRCE, ZCRCG, ZDATA, ZEOF, ZFILE, ZCRCW, bin_header, offer, subpacket  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

UPLOADS_PROMPT = "1\\UPLOADS\\>"
ZRINIT_SEEN = b"\x18B01"
ZRPOS_SEEN = b"\x18B09"
SKIPPED = "UPLOAD.BIN was skipped: it would take your files past 50000 bytes."
CUT = "the upload was cut, the part received kept"
NEARLY_FULL = "The BBS's disk is nearly full"


def tree_size(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


class UploadQuota(unittest.TestCase):
    def door(self, max_user_size, control=(), mount_users=None):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS", *control])
        self.addCleanup(door.remove)
        door.write("kiv.dat", config_bytes(max_user_size=max_user_size))
        if mount_users is not None:
            mount_users(os.path.join(door.path, "users"))
        caller = CallerLine([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text("1\\>", timeout=15), caller.text())
        self.home = os.path.join(door.path, "users", "1")
        caller.type("cdup\r")
        self.assertTrue(caller.wait_for_text(UPLOADS_PROMPT), caller.text())
        return door, caller

    def sender_file(self, name, data):
        path = tempfile.mkdtemp(prefix="kive2e.peer.")
        self.addCleanup(shutil.rmtree, path, True)
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
        return path

    def sz(self, caller, sender, *options, name="upload.bin"):
        caller.type("rz\r")
        self.assertTrue(caller.wait_for(lambda s: ZRINIT_SEEN in s.raw), caller.raw[-200:])
        caller.run_peer(["sz", "-q", *options, name], sender)

    def back_at_prompt(self, caller, count):
        self.assertTrue(caller.wait_for(lambda s: s.text().count(UPLOADS_PROMPT) >= count,
                                        timeout=20), caller.text())

    def uploaded(self, name="UPLOAD.BIN"):
        path = os.path.join(self.home, "UPLOADS", name)
        if not os.path.exists(path):
            path = os.path.join(self.home, "uploads", name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def setUp(self):
        if not shutil.which("sz"):
            self.skipTest("lrzsz is not installed")

    def test_an_upload_over_the_allowance_is_skipped_and_the_caller_told(self):
        _, caller = self.door(max_user_size=50_000)
        sender = self.sender_file("upload.bin", os.urandom(60_000))
        self.sz(caller, sender)
        self.back_at_prompt(caller, 2)
        self.assertIn(SKIPPED, caller.text())
        self.assertIsNone(self.uploaded())
        self.assertNotIn("did not finish", caller.text())

    def test_quota_off_takes_a_file_over_the_allowance(self):
        _, caller = self.door(max_user_size=50_000, control=["QUOTA OFF"])
        data = os.urandom(60_000)
        self.sz(caller, self.sender_file("upload.bin", data))
        self.back_at_prompt(caller, 2)
        self.assertEqual(self.uploaded(), data)
        self.assertNotIn(SKIPPED, caller.text())

    def test_a_file_that_grows_past_the_allowance_is_cut_and_kept(self):
        _, caller = self.door(max_user_size=50_000)
        left = 50_000 - tree_size(self.home)
        data = os.urandom(80_000)
        caller.type("rz\r")
        self.assertTrue(caller.wait_for(lambda s: ZRINIT_SEEN in s.raw), caller.raw[-200:])
        caller.raw = b""
        # The offer says 1,000 bytes; the data goes on to 80,000.
        caller.write(bin_header(ZFILE) + subpacket(offer("upload.bin", 1000), ZCRCW))
        self.assertTrue(caller.wait_for(lambda s: ZRPOS_SEEN in s.raw), caller.raw[-200:])
        stream = bin_header(ZDATA, 0)
        for at in range(0, len(data), 1024):
            stream += subpacket(data[at:at + 1024], ZCRCE if at + 1024 >= len(data) else ZCRCG)
        caller.write(stream + bin_header(ZEOF, len(data)))
        self.back_at_prompt(caller, 2)
        self.assertIn(CUT, caller.text())
        self.assertEqual(self.uploaded(), data[:left])
        self.assertNotIn("Bad command", caller.text())

    def test_a_2_mib_disk_cuts_the_upload_cleanly_and_a_resume_completes_it(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a 2 MiB tmpfs as the base directory")
        filler = []

        def mount(where):
            os.makedirs(where, exist_ok=True)
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", where],
                                     capture_output=True)
            if mounted.returncode != 0:
                self.skipTest("cannot mount a tmpfs: %s" % mounted.stderr.decode().strip())
            self.addCleanup(subprocess.run, ["umount", "-l", where])
            # Another caller's files, outside this caller's tree.
            filler.append(os.path.join(where, "FILLER.BIN"))
            with open(filler[0], "wb") as f:
                f.write(os.urandom(1024 * 1024))

        _, caller = self.door(max_user_size=100_000_000, mount_users=mount)
        data = os.urandom(1536 * 1024)
        sender = self.sender_file("upload.bin", data)
        self.sz(caller, sender)
        self.back_at_prompt(caller, 2)
        self.assertIn(NEARLY_FULL, caller.text())
        part = self.uploaded()
        self.assertTrue(part and len(part) < len(data) and data.startswith(part),
                        "the part received was not kept whole")
        self.assertGreater(os.statvfs(filler[0]).f_bavail, 0, "the reserve was used up")
        caller.type("dir\r")  # the prompt takes commands again
        self.assertTrue(caller.wait_for_text("bytes available"), caller.text())
        self.back_at_prompt(caller, 3)
        self.assertNotIn("Bad command", caller.text())

        os.remove(filler[0])
        self.sz(caller, sender, "-r")
        self.back_at_prompt(caller, 4)
        self.assertEqual(self.uploaded(), data)


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
