"""The files a door keeps as a multi-node BBS and its sysop leave them: the
same new caller on two nodes at once, a door directory the nodes may only
read, the modes of what the door creates, and a full disk under kiv.log and
the callers' directories."""

import fcntl
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory, config_bytes, user_bytes  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
KIVCFG = os.path.join(os.path.dirname(KIV or ""), "kivcfg")
NOBODY = 65534
PROMPT = "1\\>"
DISK_FULL = "The BBS's disk is full; please tell the sysop."


def blocked_on_locks(pids):
    """How many of the processes wait for a lock, as /proc/locks lists them."""
    with open("/proc/locks") as f:
        waiting = [line.split() for line in f if " -> " in line]
    return len({int(fields[5]) for fields in waiting if int(fields[5]) in pids})


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class DoorFiles(unittest.TestCase):
    def door(self, config=None, registry=None):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        door.write("kiv.dat", config if config is not None else config_bytes())
        if registry is not None:
            door.write("kivuser.dat", registry)
        return door

    def caller(self, door, argv=None):
        caller = CallerLine(argv or [KIV], cwd=door.path)
        self.addCleanup(caller.close)
        return caller

    def session(self, caller, prompt=PROMPT):
        self.assertTrue(caller.wait_for_text(prompt, timeout=15), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0, caller.text())

    def need_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root (a tmpfs of its own, another user)")

    def tmpfs(self, door, **options):
        """A small tmpfs mounted on users/ of the door (root only)."""
        self.need_root()
        where = os.path.join(door.path, "users")
        os.makedirs(where, exist_ok=True)
        mount_options = ",".join("%s=%s" % item for item in options.items())
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", mount_options, "tmpfs", where],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", where])
        return where

    def test_the_same_new_caller_on_several_nodes_at_once(self):
        # The registry's lock is held while the nodes start, so that all of
        # them go for the new caller's directory the moment it is let go.
        for round_number in range(4):
            with self.subTest(round=round_number):
                door = self.door(registry=b"")
                with open(os.path.join(door.path, "kivuser.dat"), "rb+") as registry:
                    fcntl.flock(registry, fcntl.LOCK_EX)
                    nodes = [self.caller(door) for _ in range(3)]
                    pids = {node.process.pid for node in nodes}
                    deadline = time.monotonic() + 15
                    while blocked_on_locks(pids) < len(pids) and time.monotonic() < deadline:
                        for node in nodes:
                            node.pump(0.02)  # answers the start-up's terminal queries
                    self.assertEqual(blocked_on_locks(pids), len(pids))
                for node in nodes:
                    self.session(node)
                self.assertEqual(door.read("kivuser.dat"), user_bytes("JOE CALLER", 1))
                self.assertTrue(os.path.isdir(os.path.join(door.path, "users", "1", "uploads")))

    def test_a_read_only_door_directory_lets_known_callers_in(self):
        self.need_root()
        door = self.door(config=config_bytes(log_users=0),
                         registry=user_bytes("JOE CALLER", 1))
        home = os.path.join(door.path, "users", "1")
        os.makedirs(os.path.join(home, "uploads"))
        for path in (home, os.path.join(home, "uploads")):
            os.chown(path, NOBODY, NOBODY)
        os.chmod(door.path, 0o755)
        for name in ("kiv.dat", "kivuser.dat"):
            os.chmod(os.path.join(door.path, name), 0o644)
        as_nobody = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                     "--clear-groups", KIV]

        joe = self.caller(door, as_nobody)
        self.assertTrue(joe.wait_for_text(PROMPT, timeout=15), joe.text())
        joe.type("dir\r")
        self.assertTrue(joe.wait_for(lambda s: s.text().count(PROMPT) >= 2), joe.text())
        joe.type("exit\r")
        self.assertEqual(joe.wait_exit(), 0, joe.text())
        self.assertNotIn("not configured", joe.text())

        # A new caller needs kivuser.dat and kiv.dat written: a run-time error
        # (13, EACCES) when either may only be read, and nothing changes.
        drop = list(DOOR_SYS)
        drop[9] = "Ann Other"
        door.write("DOOR.SYS", "".join(line + "\r\n" for line in drop).encode("latin-1"))
        for writable in (None, "kivuser.dat"):
            with self.subTest(writable=writable):
                if writable:
                    os.chmod(os.path.join(door.path, writable), 0o666)
                ann = self.caller(door, as_nobody)
                self.assertEqual(ann.wait_exit(15), 13, ann.text())
                self.assertNotIn("not configured", ann.text())
                self.assertEqual(door.read("kivuser.dat"), user_bytes("JOE CALLER", 1))
                self.assertEqual(door.read("kiv.dat"), config_bytes(log_users=0))

    def test_modes_are_the_bbss_with_the_umask_applied(self):
        if not shutil.which("sz"):
            self.skipTest("lrzsz is not installed")
        for umask in (0o000, 0o022, 0o077):
            with self.subTest(umask=oct(umask)):
                old = os.umask(umask)
                try:
                    self.check_modes(umask)
                finally:
                    os.umask(old)

    def check_modes(self, umask):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        os.remove(os.path.join(door.path, "kiv.dat"))  # kivcfg makes it
        sysop = PtyScreen([KIVCFG], cwd=door.path)
        self.addCleanup(sysop.close)
        self.assertTrue(sysop.wait_for_text("KIV Config"), sysop.text())
        sysop.type("s")
        self.assertEqual(sysop.wait_exit(), 0, sysop.text())

        outbox = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, outbox, True)
        with open(os.path.join(outbox, "up.bin"), "wb") as f:
            f.write(b"upload\r\n")
        c = self.caller(door)
        self.assertTrue(c.wait_for_text(PROMPT, timeout=15), c.text())
        c.type("cdup\r")
        self.assertTrue(c.wait_for_text("1\\UPLOADS\\>"), c.text())
        c.type("rz\r")
        self.assertTrue(c.wait_for(lambda s: b"\x18B01" in s.raw), c.raw[-200:])
        code, stderr = c.run_peer(["sz", "-q", "up.bin"], outbox)
        self.assertEqual(code, 0, stderr)
        self.session(c, "1\\UPLOADS\\>")

        users = os.path.join(door.path, "users")
        expected = {
            "kiv.dat": 0o640, "kivuser.dat": 0o640, "kiv.log": 0o640,
            os.path.join("users", "1"): 0o750, os.path.join("users", "1", "uploads"): 0o750,
        }
        names = [n for n in os.listdir(os.path.join(users, "1", "uploads"))
                 if n.lower() == "up.bin"]
        self.assertEqual(len(names), 1)
        expected[os.path.join("users", "1", "uploads", names[0])] = 0o640
        for name, wanted in expected.items():
            self.assertEqual(oct(mode(os.path.join(door.path, name))), oct(wanted & ~umask),
                             name)

    def test_a_full_disk_under_the_log_or_the_registry(self):
        # The file lives on a small file system that is then filled (the door
        # directory holds a link to it): kiv.log with 10 bytes left in its
        # last page, a kiv.log still to be made, an empty registry that a new
        # caller is added to. Whatever the door wrote is cut off again.
        cases = {"kiv.log": b"x" * 4084 + b"\r\n", "new kiv.log": None, "kivuser.dat": b""}
        for case, earlier in cases.items():
            with self.subTest(case):
                door = self.door()
                name = case.split()[-1]
                users = self.tmpfs(door, size="64k")
                target = os.path.join(users, name)
                if earlier is not None:
                    with open(target, "wb") as f:
                        f.write(earlier)
                os.symlink(target, os.path.join(door.path, name))
                with open(os.path.join(users, "filler"), "wb", buffering=0) as f:
                    try:
                        while f.write(b"\0" * 4096):
                            pass
                    except OSError:
                        pass

                c = self.caller(door)
                self.assertTrue(c.wait_for_text(DISK_FULL, timeout=15), c.text())
                self.assertEqual(c.wait_exit(15), 28, c.text())
                self.assertEqual(c.text().count(DISK_FULL), 1, c.text())
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), earlier or b"")

    def test_a_full_inode_table_is_a_full_disk(self):
        door = self.door()
        users = self.tmpfs(door, size="1m", nr_inodes="4")
        for i in range(10):
            try:
                os.mkdir(os.path.join(users, "taken%d" % i))
            except OSError:
                break
        c = self.caller(door)
        self.assertTrue(c.wait_for_text(DISK_FULL, timeout=15), c.text())
        self.assertEqual(c.wait_exit(15), 28, c.text())  # ENOSPC, not ENOENT


if __name__ == "__main__":
    unittest.main(verbosity=2)
