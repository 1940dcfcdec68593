"""What a remote caller's terminal shows and sends: line ends of CR LF, the
pauses of DIR /P (by the rows of a caller's pseudo-terminal too), clearing
the screen, the sysop's chat and file names with control bytes. The caller's
terminal is pyte, a VT100-style emulator."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, CallerOnTerminal, CallerWithSysop  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

PROMPT = "1\\>"
# The end of every prompt, and the uploads prompt, as the caller's line carries
# them (the colours around "\>").
PROMPT_END = b"\\>\x1b[0m"
UPLOADS_PROMPT = b"UPLOADS\x1b[1;36m\\>"
PAUSE = b"Press a key to continue.."
RIP_QUERY = b"\x1b[!"
XTERM_F2 = b"\x1bOQ"


class CallerTerminal(unittest.TestCase):
    def start(self, caller_class=CallerLine, rows=25):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS,
                             ["FOSSIL", "BBSTYPE DOORSYS", "STATFORE 15", "STATBACK 1"])
        self.addCleanup(door.remove)
        caller = caller_class([KIV], cwd=door.path, rows=rows)
        self.addCleanup(caller.close)
        self.home = os.path.join(door.path, "users", "1")
        return caller

    def wait_prompts(self, c, count, prompt=PROMPT_END):
        """Waits until the caller has been shown count prompts in all."""
        self.assertTrue(c.wait_for(lambda s: s.raw.count(prompt) >= count, timeout=15),
                        c.text())

    def finish_listing(self, c, pauses, prompts, keys):
        """Answers each further pause of a listing with a key until the prompt
        comes back; pauses and prompts are the counts before the listing, keys
        the pauses answered so far."""
        while c.raw.count(PROMPT_END) <= prompts:
            self.assertTrue(c.wait_for(lambda s: s.raw.count(PAUSE) - pauses > keys or
                                       s.raw.count(PROMPT_END) > prompts), c.text())
            if c.raw.count(PAUSE) - pauses > keys:
                c.type(" ")
                keys += 1

    def add_files(self, count):
        for i in range(count):
            open(os.path.join(self.home, "F%03d.DAT" % i), "w").close()

    def test_lines_ended_with_cr_lf(self):
        for rip in (False, True):
            with self.subTest(rip_answer=rip):
                c = self.start()
                if rip:
                    c.rip_answer = b"RIPSCRIP015400\r\n"
                    self.assertTrue(c.wait_for(lambda s: RIP_QUERY in s.raw, timeout=15))
                self.wait_prompts(c, 1)
                c.type("dir\r\n")
                self.wait_prompts(c, 2)
                c.type("cdup\r\n")
                self.wait_prompts(c, 1, UPLOADS_PROMPT)
                c.type("home\r\n")
                self.wait_prompts(c, 4)
                self.assertNotIn("Bad command", c.text())
                self.assertEqual(c.raw.count(b"Volume in drive"), 1)
                c.type("exit\r\n")
                self.assertEqual(c.wait_exit(), 0)

    def test_dir_pauses_write_over_the_pause_line_only(self):
        c = self.start()
        self.wait_prompts(c, 1)  # the caller's directory is made at the first visit
        self.add_files(200)  # 203 entries: 41 rows in the wide form
        c.type("dir\r")  # the caller's screen scrolls: its cursor is on row 25 from now on
        self.wait_prompts(c, 2)
        for line in ("dir /p\r", "dir /w /p\r"):
            with self.subTest(line=line):
                pauses, prompts = c.raw.count(PAUSE), c.raw.count(PROMPT_END)
                c.type(line)
                self.assertTrue(c.wait_for(lambda s: s.raw.count(PAUSE) == pauses + 1), c.text())
                self.assertIn("Press a key", c.row(25))
                above = c.row(24)
                c.type(" ")
                self.assertTrue(c.wait_for(lambda s: s.raw.count(PAUSE) == pauses + 2), c.text())
                # Written on the prompt's row, the rest scrolled up: the row above
                # the first pause is still there.
                self.assertIn(above, c.text().split("\n"))
                self.finish_listing(c, pauses, prompts, keys=1)

    def test_dir_pauses_by_the_rows_of_the_callers_terminal(self):
        c = self.start(CallerOnTerminal, rows=40)
        self.wait_prompts(c, 1)
        self.add_files(100)  # 103 entries
        c.type("cls\r")
        self.wait_prompts(c, 2)
        prompts = c.raw.count(PROMPT_END)
        c.type("dir /p\r")
        self.assertTrue(c.wait_for(lambda s: s.raw.count(PAUSE) == 1), c.text())
        # From the top of a clear screen: the command's row, the header's
        # three, 33 entries and the prompt on row 38 (as on row 23 of 25).
        self.assertTrue(c.row(38).startswith("Press a key"), c.text())
        self.assertIn("F029", c.row(37))  # after ".", ".." and UPLOADS
        self.assertEqual([c.row(y).strip() for y in (39, 40)], ["", ""])

        # The caller's window shrinks to 30 rows at the pause: the next page
        # holds 26 entries, then the prompt, on the bottom row now.
        c.resize(80, 30)
        c.type(" ")
        self.assertTrue(c.wait_for(lambda s: s.raw.count(PAUSE) == 2), c.text())
        self.assertTrue(c.row(30).startswith("Press a key"), c.text())
        self.assertIn("F055", c.row(29))
        second_page = c.raw[c.raw.index(PAUSE):c.raw.rindex(PAUSE)]
        self.assertEqual(second_page.count(b"\r\n"), 26)
        self.finish_listing(c, 0, prompts, keys=1)
        self.assertEqual(c.raw.count(PAUSE), 3)  # 33, 26, 26 and the last 18
        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)

    def test_clearing_the_screen_puts_the_cursor_home(self):
        c = self.start()
        self.wait_prompts(c, 1)
        self.assertIn("KIV", c.row(2))  # the banner: an empty line, then the title
        self.add_files(30)
        c.type("dir\r")
        self.wait_prompts(c, 2)
        c.type("cls\r")
        self.wait_prompts(c, 3)
        self.assertTrue(c.row(1).startswith(PROMPT), c.text())

    def test_control_bytes_of_names_are_shown_as_question_marks(self):
        c = self.start()
        self.wait_prompts(c, 1)
        with open(os.path.join(self.home, "E\x1b[2JX.TXT"), "w"):
            pass
        c.type("dir\r")
        self.wait_prompts(c, 2)
        self.assertIn("E?[2JX  .TXT", c.text())
        self.assertIn("Type \"?\" for help", c.text())  # the banner was not cleared away
        c.type("dir /w\r")
        self.wait_prompts(c, 3)
        self.assertIn("E?[2JX.TXT", c.text())
        self.assertNotIn(b"E\x1b", c.raw)

    def test_an_uploaded_name_can_be_typed_at_the_prompt(self):
        if not shutil.which("sz"):
            self.skipTest("lrzsz is not installed")
        c = self.start()
        self.wait_prompts(c, 1)
        c.type("cdup\r")
        self.wait_prompts(c, 1, UPLOADS_PROMPT)
        outgoing = tempfile.mkdtemp(prefix="kive2e.sz.")
        self.addCleanup(shutil.rmtree, outgoing, True)
        with open(os.path.join(outgoing.encode(), "caf\xc3\xa9.txt".encode("latin-1")), "wb") as f:
            f.write(b"menu\n")
        c.type("rz\r")
        self.assertTrue(c.wait_for(lambda s: b"\x18B01" in s.raw), c.raw[-200:])  # ZRINIT
        fd = c.fileno()
        peer = subprocess.run(["sz", "-q", b"caf\xc3\xa9.txt"], cwd=outgoing, stdin=fd,
                              stdout=fd, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(peer.returncode, 0, peer.stderr.decode("latin-1", "replace"))
        uploads = os.path.join(self.home, "uploads")
        self.assertEqual(os.listdir(uploads), ["CAF__.TXT"])
        self.wait_prompts(c, 2, UPLOADS_PROMPT)

        c.type("dir\r")
        self.wait_prompts(c, 3, UPLOADS_PROMPT)
        self.assertIn("CAF__   .TXT", c.text())
        c.type("del caf__.txt\r")
        self.wait_prompts(c, 4, UPLOADS_PROMPT)
        self.assertEqual(os.listdir(uploads), [])

    def test_chat_sends_no_escape_of_its_own_to_the_caller(self):
        c = self.start(CallerWithSysop)
        self.wait_prompts(c, 1)
        self.assertTrue(c.sysop.wait_for_text(PROMPT), c.sysop.text())
        chat_start = len(c.raw)
        c.sysop.write(XTERM_F2)
        self.assertTrue(c.wait_for_text("Chat mode enabled. ESC exits."), c.text())
        # A lone ESC, then text: no sequence, so the ESC is the caller's key.
        c.type("hello\x1bx[2J")
        self.assertTrue(c.wait_for(lambda s: b"hello" in s.raw[chat_start:] and
                                   s.raw.endswith(b"[2J")), c.raw[chat_start:])
        self.assertIn("hello.x[2J", c.text())  # the caller's ESC came back as a period
        c.sysop.write(b"\x1b")  # the sysop's ESC ends the chat
        # Back in the line input: the chat added nothing to it, and the
        # prompt is drawn again below the chat.
        self.wait_prompts(c, 2)
        rows = [row.rstrip() for row in c.screen.display]
        self.assertEqual(rows[rows.index("hello.x[2J") + 1], PROMPT, c.text())
        c.type("cdup\r")
        self.wait_prompts(c, 1, UPLOADS_PROMPT)
        self.assertEqual(c.row(2).strip(), "Chat mode enabled. ESC exits.")
        self.assertNotIn("[0m", c.text())
        # Every ESC the caller received since begins a CSI sequence of the door's.
        self.assertEqual(re.findall(rb"\x1b(?!\[)", c.raw[chat_start:]), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
