"""A caller's keys through the telnet clients callers really use, each in
tmux: netkit telnet (Debian's telnet-ssl), inetutils telnet and PuTTY's plink.
Each calls a BBS stand-in that hands kiv the socket by DOOR32.SYS. Backspace,
which these clients send as DEL, erases; Left, Right and Delete edit inside
the line; Up and Down recall the lines entered before. With netkit telnet
also: a chat the sysop opens from a kivmon window in the middle of a typed
line leaves the line and its prompt whole, and the prompt after an SZ the
caller broke off starts on a line of its own.

Usage: test_telnet_keys.py PATH_TO_KIV PATH_TO_KIVMON (exits 77, skipped,
without telnet-ssl or tmux)."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bbs_standin import BbsStandIn  # noqa: E402
from doordir import DoorDirectory  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

KIV = KIVMON = None
PROMPT = "1\\>"
CONFIG = ["FOSSIL", "BBSTYPE DOOR32"]
SKIPPED = 77

# How each client is started for 127.0.0.1:port.
CLIENTS = {
    "netkit telnet": lambda port: ["telnet-ssl", "127.0.0.1", str(port)],
    "inetutils telnet": lambda port: ["inetutils-telnet", "127.0.0.1", str(port)],
    "plink": lambda port: ["plink", "-telnet", "-batch", "-P", str(port), "127.0.0.1"],
}


class TelnetKeys(unittest.TestCase):
    def call(self, client="netkit telnet"):
        door = DoorDirectory("door32.sys", [], CONFIG)
        self.addCleanup(door.remove)
        bbs = BbsStandIn([KIV], door.path)
        self.addCleanup(bbs.close)
        pane = TmuxPane(CLIENTS[client](bbs.port))
        self.addCleanup(pane.close)
        self.assertTrue(pane.wait_for_text(PROMPT, timeout=15),
                        pane.text() + "\n" + bbs.report())
        return door, bbs, pane

    def last_row(self, pane):
        rows = [row for row in pane.rows() if row]
        return rows[-1] if rows else ""

    def run_line(self, pane, answer, *keys):
        """Types keys (text, or tmux key names in a tuple), then Enter, and
        waits for the answer to show one more time than before."""
        before = pane.text().count(answer)
        for key in keys:
            if isinstance(key, tuple):
                pane.press(*key)
            else:
                pane.type(key)
        pane.enter()
        self.assertTrue(pane.wait_for(lambda s: s.count(answer) > before), pane.text())

    def test_editing_keys_on_every_client(self):
        for client, argv in CLIENTS.items():
            with self.subTest(client=client):
                if not shutil.which(argv(0)[0]):
                    self.skipTest(f"{argv(0)[0]} is not installed")
                door, bbs, pane = self.call(client)
                # Backspace erases (these clients send DEL for it).
                pane.type("help abx")
                self.assertTrue(pane.wait_for_text(PROMPT + "help abx"), pane.text())
                pane.press("BSpace")
                self.assertTrue(pane.wait_for(lambda s: self.last_row(pane) == PROMPT + "help ab"),
                                pane.text())
                self.run_line(pane, "No help available for ABD", "d")
                # Left inserts inside the line, Right and End move on.
                self.run_line(pane, "No help available for ABC",
                              "help ac", ("Left",), "b", ("Right",), ("End",))
                # Delete takes the character under the cursor.
                self.run_line(pane, "No help available for WXY", "help wxyq", ("Left",), ("DC",))
                # Up recalls the last line, and the one before it.
                self.run_line(pane, "No help available for WXY", ("Up",))
                self.run_line(pane, "No help available for ABC", ("Up",), ("Up",))
                self.assertNotIn("Bad command", pane.text())
                pane.type("exit")
                pane.enter()
                self.assertEqual(bbs.wait(10), 0, bbs.report())

    def test_a_chat_in_the_middle_of_a_line_leaves_the_line_whole(self):
        door, bbs, pane = self.call()
        pane.type("hel")
        self.assertTrue(pane.wait_for_text(PROMPT + "hel"), pane.text())
        window = TmuxPane([KIVMON, "-d", door.path, "1"])
        self.addCleanup(window.close)
        self.assertTrue(window.wait_for_text(PROMPT + "hel"), window.text())
        window.press("F2")
        self.assertTrue(pane.wait_for_text("Chat mode enabled. ESC exits."), pane.text())
        window.type("Hello from the sysop")
        self.assertTrue(pane.wait_for_text("Hello from the sysop"), pane.text())
        window.press("Escape")
        # The prompt and the half-typed line again, on a row of their own.
        self.assertTrue(pane.wait_for(lambda s: self.last_row(pane) == PROMPT + "hel"),
                        pane.text())
        self.run_line(pane, "No help available for QQ", "p qq")
        self.assertNotIn("Bad command", pane.text())
        window.press("C-]")
        pane.type("exit")
        pane.enter()
        self.assertEqual(bbs.wait(10), 0, bbs.report())

    def test_the_prompt_after_a_broken_off_download_is_on_its_own_line(self):
        door, bbs, pane = self.call()
        with open(os.path.join(door.path, "users", "1", "report.txt"), "wb") as f:
            f.write(os.urandom(50_000))
        pane.type("sz report.txt")
        pane.enter()
        # The client has no Zmodem: the offer shows as text, and the caller
        # cancels with Ctrl-X as a terminal program's abort does.
        self.assertTrue(pane.wait_for_text("B00000"), pane.text())
        for _ in range(5):
            pane.press("C-x")
        self.assertTrue(pane.wait_for(lambda s: s.count(PROMPT) >= 2, timeout=20), pane.text())
        self.assertIn(PROMPT, pane.rows(), pane.text())  # the prompt starts its row
        self.run_line(pane, "No help available for ZZ", "help zz")
        pane.type("exit")
        pane.enter()
        self.assertEqual(bbs.wait(10), 0, bbs.report())


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: test_telnet_keys.py PATH_TO_KIV PATH_TO_KIVMON")
    KIVMON = os.path.abspath(sys.argv.pop())
    KIV = os.path.abspath(sys.argv.pop())
    missing = [p for p in ("telnet-ssl", "tmux") if not shutil.which(p)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
