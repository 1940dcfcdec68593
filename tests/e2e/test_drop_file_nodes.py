"""Which caller and which node a BBS's drop file gives, as a multi-node BBS
lays its folders out: node folders that differ only in case, a stale
DOOR.SYS beside this call's door.sys, the node on DOOR.SYS line 4, a node
above 255, and a second session on a node that is busy. kivmon, beside the
built kiv, lists what the sysop would see."""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, ErrorOutputKept  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory, dos_lines  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
KIVMON = os.path.join(os.path.dirname(KIV or ""), "kivmon")
CONFIG = ["FOSSIL", "BBSTYPE DOORSYS"]
PROMPT = "\\>"  # after the caller's id


def door_sys(name="Joe Caller", node="1"):
    lines = list(DOOR_SYS)
    lines[3], lines[9] = node, name
    return lines


class KeptCaller(ErrorOutputKept, CallerLine):
    """kiv on a socketpair as a BBS runs it (no controlling terminal), its
    standard error kept."""

    def __init__(self, argv, cwd):
        self.start_screen(80, 25)
        mine, theirs = socket.socketpair()
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                        stderr=self.keep_error_output(), start_new_session=True)
        theirs.close()
        self.sock = mine


class DropFileNodes(unittest.TestCase):
    def door(self, drop_lines=None):
        door = DoorDirectory("DOOR.SYS", drop_lines or door_sys(), CONFIG)
        self.addCleanup(door.remove)
        return door

    def caller(self, door, *switches):
        caller = KeptCaller([KIV] + list(switches), door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        return caller

    def leave(self, caller):
        """EXIT; what the door wrote to standard error before its last line,
        which says why it ended."""
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0, caller.text())
        said = caller.error_output()
        ending = "kiv: session ended: the caller left with EXIT\n"
        self.assertTrue(said.endswith(ending), said)
        return said[:-len(ending)]

    def listing(self, door):
        run = subprocess.run([KIVMON], cwd=door.path, capture_output=True, text=True,
                             timeout=20)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def test_node_folders_that_differ_only_in_case_serve_their_own_callers(self):
        door = self.door()
        os.remove(os.path.join(door.path, "DOOR.SYS"))
        for folder, name in (("Node1", "Ann Other"), ("node1", "Joe Caller")):
            os.makedirs(os.path.join(door.path, "bbs", folder))
            door.write(os.path.join("bbs", folder, "DOOR.SYS"), dos_lines(door_sys(name)))
        for folder, name in (("node1", "JOE CALLER"), ("Node1", "ANN OTHER")):
            with self.subTest(folder=folder):
                caller = self.caller(door, "/P" + os.path.join(door.path, "bbs", folder) + "/")
                self.assertRegex(self.listing(door), r"\b1 +%s " % name)
                self.assertEqual(self.leave(caller), "")
        log = door.read("kiv.log").decode("latin-1")
        self.assertEqual(log.count("User Name : JOE CALLER"), 1, log)
        self.assertEqual(log.count("User Name : ANN OTHER"), 1, log)

    def test_the_newest_of_case_twins_is_read_and_the_sysop_is_told(self):
        door = self.door(door_sys("Stale Caller"))
        os.utime(os.path.join(door.path, "DOOR.SYS"), (time.time() - 3600,) * 2)
        door.write("door.sys", dos_lines(door_sys("Fresh Caller")))
        caller = self.caller(door)
        self.assertRegex(self.listing(door), r"\b1 +FRESH CALLER ")
        self.assertEqual(self.leave(caller),
                         "kiv: the door directory holds door.sys and DOOR.SYS: door.sys, the "
                         "newest, is read\n")

    def test_door_sys_node_7_listens_on_node7_sock(self):
        door = self.door(door_sys(node="7"))
        caller = self.caller(door)
        self.assertTrue(os.path.exists(os.path.join(door.path, "run", "node7.sock")))
        self.assertFalse(os.path.exists(os.path.join(door.path, "run", "node1.sock")))
        self.assertRegex(self.listing(door), r"\n +7 +JOE CALLER ")
        self.assertEqual(self.leave(caller), "")
        self.assertEqual(os.listdir(os.path.join(door.path, "run")), [])

    def test_node_300_from_the_command_line_has_a_socket_of_its_own(self):
        door = self.door(door_sys(node="7"))  # /N wins over the drop file
        caller = self.caller(door, "/N300")
        self.assertTrue(os.path.exists(os.path.join(door.path, "run", "node300.sock")))
        self.assertRegex(self.listing(door), r"\n +300 +JOE CALLER ")
        self.assertEqual(self.leave(caller), "")

    def test_a_node_out_of_range_is_refused(self):
        door = self.door()
        for switch in ("/N65536", "/N0"):
            with self.subTest(switch=switch):
                run = subprocess.run([KIV, switch], cwd=door.path, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=10)
                self.assertEqual(run.returncode, 2)
                self.assertTrue(run.stderr.startswith(
                    "kiv: %s: the node must be a number from 1 to 65535\nusage: kiv" % switch),
                    run.stderr)
                self.assertFalse(os.path.exists(os.path.join(door.path, "run")))

    def test_a_second_session_on_a_busy_node_says_so_on_standard_error(self):
        door = self.door(door_sys(node="2"))
        first = self.caller(door)
        second = self.caller(door)
        self.assertEqual(self.leave(second),
                         "kiv: Node 2 is already in use: another session listens on %s; "
                         "no monitor\n" % os.path.join(door.path, "run", "node2.sock"))
        self.assertRegex(self.listing(door), r"\n +2 +JOE CALLER ")
        self.assertEqual(self.leave(first), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
