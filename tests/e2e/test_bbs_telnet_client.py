"""A caller on Debian's telnet client, running in tmux, calls a BBS that hands
the connection to kiv by DOOR32.SYS (comm type 2, the socket's descriptor):
the screen shows the door's banner and DIR, the client does not echo what is
typed (the door does), and EXIT brings the caller back to the BBS; the door
sends without Nagle's delay on the socket while it runs and gives it back to
the BBS as it was (the stand-in sets no option); a caller who quits telnet
ends the door as a hang-up does. With UTF8, the same client in a UTF-8
terminal shows code page 437's box drawing and types accents. The client
reports its window's size when the door asks, and again when the window
changes: DIR /P pages by it (with Debian's telnet-ssl as well, when it is
installed).

Usage: test_bbs_telnet_client.py PATH_TO_KIV (exits 77, skipped, without
telnet or tmux)."""

import fcntl
import os
import re
import shutil
import struct
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bbs_standin import BbsStandIn  # noqa: E402
from doordir import DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

KIV = None
PROMPT = "1\\>"
PAUSE = "Press a key to continue.."
ENTRY = re.compile(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d")  # a DIR line's date and time
CONFIG = ["FOSSIL", "BBSTYPE DOOR32", "STATFORE 15", "STATBACK 1"]


class TelnetClientCaller(unittest.TestCase):
    def call(self, config=CONFIG, client="telnet", rows=25):
        door = DoorDirectory("door32.sys", [], config)  # the BBS writes it for the call
        self.addCleanup(door.remove)
        bbs = BbsStandIn([KIV], door.path)
        self.addCleanup(bbs.close)
        pane = TmuxPane([client, "127.0.0.1", str(bbs.port)], rows=rows)
        self.addCleanup(pane.close)
        return door, bbs, pane

    def test_banner_dir_and_exit_back_to_the_bbs(self):
        door, bbs, pane = self.call()

        self.assertTrue(pane.wait_for_text(PROMPT, timeout=15),
                        pane.text() + "\n" + bbs.report())
        self.assertIn('Type "?" for help', pane.text())
        self.assertIn("KIV", pane.text())
        self.assertTrue(bbs.no_delay())
        # The first caller's home exists once the prompt shows.
        with open(os.path.join(door.path, "users", "1", "minutes.txt"), "w") as f:
            f.write("the board's minutes\n")

        # The door asked for WILL ECHO: the client sends each key as it is
        # typed and shows only the door's echo, so the line reads once.
        pane.type("dir")
        self.assertTrue(pane.wait_for_text(PROMPT + "dir"), pane.text())
        pane.enter()
        self.assertTrue(pane.wait_for(lambda s: s.count(PROMPT) >= 2), pane.text())
        rows = pane.rows()
        typed = [row for row in rows if row.startswith(PROMPT + "d")]
        self.assertEqual(typed, [PROMPT + "dir"], pane.text())
        self.assertNotIn("dir", [row.strip() for row in rows], pane.text())  # echoed again
        listing = pane.text()
        self.assertRegex(listing, r"MINUTES +\.TXT +\S+ +\S+ +20b")
        self.assertRegex(listing, r"UPLOADS +\S+ +\S+ +<DIR>")

        pane.type("exit")
        pane.enter()
        self.assertTrue(pane.wait_for_text("back at the BBS"), pane.text())
        self.assertEqual(bbs.wait(10), 0, bbs.stderr.decode("latin-1", "replace"))
        self.assertTrue(pane.wait_for(lambda s: pane.program_ended()), pane.text())
        self.assertIn("Connection closed by foreign host", pane.text())
        log = door.read("kiv.log").decode("latin-1")
        self.assertIn("User Name : JOE CALLER", log)
        self.assertIsNone(bbs.caller_gone)
        self.assertIs(bbs.no_delay_back, False)

    def test_the_caller_quitting_telnet_ends_the_door(self):
        door, bbs, pane = self.call()
        self.assertTrue(pane.wait_for_text(PROMPT, timeout=15),
                        pane.text() + "\n" + bbs.report())
        pane.type("di")
        self.assertTrue(pane.wait_for_text(PROMPT + "di"), pane.text())
        registry = door.read("kivuser.dat")
        pane.close()  # the client goes, and its connection with it
        self.assertEqual(bbs.wait(5), 0, bbs.report())
        self.assertEqual(door.read("kivuser.dat"), registry)
        self.assertNotIn("Exited", door.read("kiv.log").decode("latin-1"))

    def test_dir_p_pages_by_the_window_the_client_reports(self):
        clients = ["telnet"] + (["telnet-ssl"] if shutil.which("telnet-ssl") else [])
        for client in clients:
            with self.subTest(client=client):
                self.page_by_the_window(client)

    def page_by_the_window(self, client):
        door, bbs, pane = self.call(client=client, rows=40)
        self.assertTrue(pane.wait_for_text(PROMPT, timeout=15),
                        pane.text() + "\n" + bbs.report())
        home = os.path.join(door.path, "users", "1")
        for i in range(100):  # with ".", ".." and UPLOADS, 103 entries
            open(os.path.join(home, "F%03d.DAT" % i), "w").close()

        def listed():
            return len(ENTRY.findall(pane.final_text()))

        def paused_after(entries, rows):
            """The listing waits at a pause on the last row of a window of
            rows, with this many entries listed so far (scrolled-off ones
            included)."""
            def waiting(screen):
                window = screen.split("\n")[:-1]  # each row ends with a line feed
                return (len(window) == rows and window[-1].startswith(PAUSE) and
                        listed() == entries)
            self.assertTrue(pane.wait_for(waiting),
                            "%s\n%d entries" % (pane.final_text(), listed()))

        # 40 rows: the first page lists 33 entries below the header's three
        # lines; every later one 36, below the last three of the page before.
        pane.type("dir /p")
        pane.enter()
        paused_after(33, 40)
        pane.type(" ")
        paused_after(69, 40)

        # The window shrinks to 30 rows while the listing waits: the client
        # tells the door, and the next page holds 26 entries.
        pane.tmux("resize-window", "-t", "caller", "-x", "80", "-y", "30")
        self.assertTrue(pane.wait_for(lambda s: self.window_rows(pane) == 30), pane.text())
        pane.type(" ")
        paused_after(95, 30)
        pane.type(" ")
        self.assertTrue(pane.wait_for(lambda s: s.rstrip().endswith(PROMPT)), pane.text())
        self.assertEqual(listed(), 103)
        self.assertNotIn(PAUSE, pane.text())

        pane.type("exit")
        pane.enter()
        self.assertEqual(bbs.wait(10), 0, bbs.report())

    @staticmethod
    def window_rows(pane):
        """The rows of the client's terminal as the kernel holds them. Once
        they have changed the client has been sent SIGWINCH, so its report
        leaves before any key typed from then on."""
        with open("/proc/%d/fd/0" % pane.pid(), "rb", buffering=0) as tty:
            size = fcntl.ioctl(tty.fileno(), termios.TIOCGWINSZ, bytes(8))
        return struct.unpack("HHHH", size)[0]

    def test_a_utf8_terminal_shows_box_drawing_and_types_accents(self):
        door, bbs, pane = self.call(CONFIG + ["UTF8"])
        box = ["┌──────┐", "│ café │", "└──────┘"]
        door.write("help.txt", "\r\n".join(["Help topics: BOX", "@#BOX"] + box + [""])
                   .encode("cp437"))
        self.assertTrue(pane.wait_for_text(PROMPT, timeout=15),
                        pane.text() + "\n" + bbs.report())
        pane.type("help box")
        pane.enter()
        self.assertTrue(pane.wait_for_text(box[-1]), pane.text())
        rows = pane.rows()
        start = rows.index(box[0])
        self.assertEqual(rows[start:start + len(box)], box, pane.text())
        # é from the caller's keyboard, as UTF-8 through telnet, is CP437's
        # 0x82 to the command: its name comes back in the reply as é again.
        pane.type("help café")
        pane.enter()
        self.assertTrue(pane.wait_for_text("No help available for CAFé"), pane.text())
        pane.type("exit")
        pane.enter()
        self.assertEqual(bbs.wait(10), 0, bbs.report())


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"telnet": "telnet", "tmux": "tmux"})
