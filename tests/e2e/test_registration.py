"""A caller's first visit: the id and the directory the door gives them, as
the caller sees it on their line and as kivuser.dat, kiv.dat and the
callers' directories hold it afterwards."""

import errno
import fcntl
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory, config_bytes, user_bytes  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


class Registration(unittest.TestCase):
    def door(self, base="users\\", next_id=1, registry=b""):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        self.addCleanup(door.remove)
        door.write("kiv.dat", config_bytes(base, next_id))
        door.write("kivuser.dat", registry)
        return door

    def call(self, door, name="Joe Caller"):
        """A caller of the given name on the door's line."""
        drop = list(DOOR_SYS)
        drop[9] = name
        door.write("DOOR.SYS", "".join(line + "\r\n" for line in drop).encode("latin-1"))
        caller = CallerLine([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        return caller

    def call_on_node(self, door, node, name):
        """A caller on node (its drop file in a folder of its own)."""
        folder = os.path.join(door.path, "node%d" % node)
        os.makedirs(folder)
        drop = list(DOOR_SYS)
        drop[9] = name
        with open(os.path.join(folder, "DOOR.SYS"), "wb") as f:
            f.write("".join(line + "\r\n" for line in drop).encode("latin-1"))
        caller = CallerLine([KIV, "/N%d" % node, "/P" + folder], cwd=door.path)
        self.addCleanup(caller.close)
        return caller

    def prompt_then_exit(self, caller, prompt):
        self.assertTrue(caller.wait_for_text(prompt, timeout=15), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0, caller.text())

    def test_a_new_caller_skips_ids_that_are_taken_or_have_a_directory(self):
        # kiv.dat made afresh: NextUserId 1, while Ann has id 1 and a stale
        # directory 2 is left from a caller whose record is gone.
        door = self.door(next_id=1, registry=user_bytes("ANN OTHER", 1))
        for user_id in ("1", "2"):
            os.makedirs(os.path.join(door.path, "users", user_id, "uploads"))
            door.write(os.path.join("users", user_id, "private.txt"), b"not Joe's\r\n")

        c = self.call(door)
        self.assertTrue(c.wait_for_text("3\\>", timeout=15), c.text())
        c.type("dir\r")
        self.assertTrue(c.wait_for(lambda s: s.text().count("3\\>") >= 2), c.text())
        self.assertNotIn("PRIVATE", c.text())
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0, c.text())

        self.assertEqual(door.read("kivuser.dat"),
                         user_bytes("ANN OTHER", 1) + user_bytes("JOE CALLER", 3))
        self.assertEqual(door.read("kiv.dat"), config_bytes("users\\", 4))
        self.assertEqual(sorted(os.listdir(os.path.join(door.path, "users", "3"))), ["uploads"])
        self.assertIn("User ID   : 3", door.read("kiv.log").decode("latin-1"))

        # Ann comes back to her own files.
        self.prompt_then_exit(self.call(door, "Ann Other"), "1\\>")
        self.assertEqual(door.read("users/1/private.txt"), b"not Joe's\r\n")

    def test_callers_on_many_nodes_at_once_get_one_record_each(self):
        # Sixteen nodes wait on the registry's lock, held here, and are let
        # go together: half of them bring one new caller, the others new
        # callers of their own, against 3,000 records.
        registry = b"".join(user_bytes("CALLER %d" % i, i) for i in range(1, 3001))
        door = self.door(next_id=3001, registry=registry)
        names = ["Same Name" if node % 2 else "Own Caller%d" % node for node in range(1, 17)]
        with open(os.path.join(door.path, "kivuser.dat"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            callers = [self.call_on_node(door, node, name) for node, name in enumerate(names, 1)]
            pids = {c.process.pid for c in callers}
            deadline = time.monotonic() + 15
            while not pids <= waiting_on_a_lock() and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertLessEqual(pids, waiting_on_a_lock())
            fcntl.flock(held, fcntl.LOCK_UN)

        ids = {}
        for caller, name in zip(callers, names):
            self.assertTrue(caller.wait_for(lambda s: re.search(r"(\d+)\\>", s.text())),
                            caller.text())
            ids.setdefault(name.upper(), set()).add(
                int(re.search(r"(\d+)\\>", caller.text()).group(1)))
            caller.type("exit\r")
            self.assertEqual(caller.wait_exit(), 0, caller.text())
        self.assertEqual(len(ids["SAME NAME"]), 1, ids)  # all eight came in as one caller
        given = sorted(i for found in ids.values() for i in found)
        self.assertEqual(given, list(range(3001, 3010)))

        added = door.read("kivuser.dat")[len(registry):]
        self.assertEqual(len(added), 9 * 259)
        records = {added[at + 1:at + 1 + added[at]].decode(): int.from_bytes(
            added[at + 256:at + 258], "little") for at in range(0, len(added), 259)}
        self.assertEqual(records, {name: min(found) for name, found in ids.items()})
        self.assertEqual(door.read("kiv.dat"), config_bytes("users\\", 3010))
        for user_id in given:
            self.assertEqual(os.listdir(os.path.join(door.path, "users", str(user_id))),
                             ["uploads"])

    def test_a_full_registry_turns_a_new_caller_away_and_writes_nothing(self):
        registry = b"".join(user_bytes("CALLER %d" % i, i) for i in range(1, 65536))
        door = self.door(next_id=300, registry=registry)

        c = self.call(door)
        self.assertTrue(c.wait_for_text("<hit a key>", timeout=15), c.text())
        self.assertIn("Sorry, KIV cannot register more callers: every user id is taken.",
                      c.text())
        c.type("x")
        self.assertEqual(c.wait_exit(), errno.EUSERS, c.text())  # served no caller
        self.assertEqual(door.read("kivuser.dat"), registry)
        self.assertEqual(door.read("kiv.dat"), config_bytes("users\\", 300))
        self.assertFalse(os.path.exists(os.path.join(door.path, "users")))
        log = door.read("kiv.log").decode("latin-1").split("\r\n")
        self.assertEqual(log[:2], ["-" * 20, "User Name : JOE CALLER"])
        self.assertTrue(log[2].startswith("Entered   : "), log)
        self.assertEqual(log[3], "Refused   : no user id is free; no more callers can be registered")
        self.assertEqual(log[4:], [""])  # the Refused line says it all

        # A registered caller still comes in.
        self.prompt_then_exit(self.call(door, "Caller 77"), "77\\>")

    def test_a_base_of_a_lone_backslash_is_the_door_directory(self):
        door = self.door(base="\\", next_id=48213)
        self.prompt_then_exit(self.call(door), "48213\\>")
        self.assertTrue(os.path.isdir(os.path.join(door.path, "48213", "uploads")))
        self.assertEqual(door.read("kiv.dat"), config_bytes("\\", 48214))

    def test_upload_in_the_door_directory_path_is_not_the_uploads_folder(self):
        door = self.door()
        parent = tempfile.mkdtemp(prefix="kive2e.")
        self.addCleanup(shutil.rmtree, parent, True)
        moved = os.path.join(parent, "srv", "upload", "kiv")
        os.makedirs(os.path.dirname(moved))
        os.rename(door.path, moved)
        door.path = moved

        c = self.call(door)
        self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
        self.assertNotIn("UPLOADS\\>", c.text())
        c.type("rz\r")
        self.assertTrue(c.wait_for_text("Only in UPLOADS directory."), c.text())
        c.type("home\r")
        self.assertTrue(c.wait_for_text("You're already there."), c.text())
        c.type("cdup\r")
        self.assertTrue(c.wait_for_text("1\\UPLOADS\\>"), c.text())
        c.type("home\r")
        self.assertTrue(c.wait_for(lambda s: s.text().count("1\\>") >= 4), c.text())
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0, c.text())


def waiting_on_a_lock():
    """The processes that wait for a file lock (the lines of /proc/locks
    marked "->")."""
    with open("/proc/locks") as f:
        lines = [line.split() for line in f]
    return {int(fields[5]) for fields in lines if fields[1] == "->"}


if __name__ == "__main__":
    unittest.main(verbosity=2)
