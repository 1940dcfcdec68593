"""A BBS of today starts kiv with DOOR32.SYS: the caller on kiv's standard
input/output (the handle on line 2 is -1, or a descriptor that is not open),
the sysop's screen on kiv's controlling terminal; both screens are pyte."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerWithSysop  # noqa: E402
from doordir import DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

PROMPT = "1\\>"


class Door32Session(unittest.TestCase):
    def start(self, drop_file, config):
        door = DoorDirectory("door32.sys", [], config)
        door.write("door32.sys", drop_file)
        self.addCleanup(door.remove)
        caller = CallerWithSysop([KIV], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text(PROMPT, timeout=15), caller.text())
        caller.pump(0.5)  # the status line is drawn after the prompt
        return door, caller

    def status_line(self, caller):
        return caller.sysop.row(25)

    def run_to_exit(self, door, caller, logged_name):
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)
        self.assertIn("User Name : " + logged_name, door.read("kiv.log").decode("latin-1"))

    def test_telnet_comm_type_on_standard_io_without_a_time_limit(self):
        drop = b"".join(line + b"\r\n" for line in [
            b"2", b"-1", b"38400", b"Mystic BBS 1.12 A48", b"17", b"Mary Jones", b"Lady M",
            b"100", b"-1", b"1", b"1"])
        door, c = self.start(drop, ["FOSSIL", "BBSTYPE DOOR32", "MAXTIME 50"])
        self.assertIn('Type "?" for help', c.text())
        status = self.status_line(c)
        self.assertTrue(status.startswith("MARY JONES "), status)
        self.assertRegex(status.rstrip(), r" (49:[0-5][0-9]|50:00)$")  # MAXTIME, as no limit came
        self.assertIn(b"No time limit from the BBS: MAXTIME gives 50 minutes", c.sysop.raw)
        self.assertNotIn(b"No time limit", c.raw)  # the sysop's screen only
        self.run_to_exit(door, c, "MARY JONES")

    def test_alias_lf_line_ends_blanks_and_lines_10_and_11_left_out(self):
        # Line 2 names a descriptor that is not open in kiv: standard input/output.
        drop = b"2 \n9 \n115200 \nENiGMA 0.0.14 \n5 \n \nDark Knight \n100 \n30 \n"
        door, c = self.start(drop, ["FOSSIL", "BBSTYPE DOOR32"])
        status = self.status_line(c)
        self.assertTrue(status.startswith("DARK KNIGHT "), status)
        self.assertRegex(status.rstrip(), r" (29:[0-5][0-9]|30:00)$")
        self.assertNotIn(b"No time limit", c.sysop.raw)
        # Line 10 left out: an ANSI caller, so the prompt comes in colour.
        x, y = c.find(PROMPT)
        self.assertEqual(c.cell(x, y).fg, "cyan")
        self.run_to_exit(door, c, "DARK KNIGHT")


if __name__ == "__main__":
    unittest.main()
