"""The sample kiv.cfg (door/kiv.cfg, which kiv-newdoor lays out) as a sysop
uses it: BBSTYPE LOCAL comes before the BBS blocks, so that taking one block
out of its comments, and nothing else, sets the door up for that kind of BBS.
Each block is run as its BBS runs the door: stdio with DOOR.SYS, a telnet
socket handed over in DOOR32.SYS (kiv speaks telnet), a connect-back with /S
(the BBS speaks telnet, so not one IAC from kiv), WWIV's CHAIN.TXT. The
serial block needs a serial line and is only checked to be there."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bbs_standin import BbsStandIn  # noqa: E402
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, ROOT, dos_lines  # noqa: E402
from ptyscreen import ScreenReader  # noqa: E402
from telnet_caller import IAC, TelnetCaller  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None

SAMPLE = os.path.join(ROOT, "door", "kiv.cfg")
CHAIN_TXT = ["7", "mary ann jones", "Mary Jones", "", "31", "F", "1200.00", "03/05/95", "80",
             "25", "50", "0", "0", "1", "1", "  2730.50", "C:\\WWIV\\GFILES\\",
             "C:\\WWIV\\DATA\\", "LOG.TXT", "2400", "2", "KIV TEST BBS", "The Sysop"]
# DOOR32.SYS as a BBS writes it for a door that connects back: no handle.
DOOR32_CONNECT_BACK = ["2", "-1", "38400", "ENiGMA", "7", "Joe Caller", "joe", "100", "45", "1",
                       "1"]

# Each block's keywords, as they stand in the sample once taken out of comments.
STDIO = ("FOSSIL", "BBSTYPE DOORSYS")
SOCKET = ("FOSSIL", "BBSTYPE DOOR32", "TELNET")
CONNECT_BACK = ("FOSSIL", "BBSTYPE DOOR32")
WWIV = ("FOSSIL", "BBSTYPE WWIV")
SERIAL = ("BBSTYPE DOORSYS", "COMDEV1 /dev/ttyUSB0")


def sample_lines():
    with open(SAMPLE, "rb") as f:
        return f.read().decode("latin-1").splitlines()


def blocks(lines):
    """The commented-out keyword blocks: (index of each line, keywords)."""
    found, current = [], []
    for index, line in enumerate(lines + [""]):
        if len(line) > 1 and line[0] == ";" and line[1].isupper():
            current.append(index)
        elif current:
            found.append((current, tuple(lines[i][1:] for i in current)))
            current = []
    return found


def with_block(keywords):
    """The sample with the block of these keywords, and only it, uncommented."""
    lines = sample_lines()
    for indices, found in blocks(lines):
        if found == keywords:
            for i in indices:
                lines[i] = lines[i][1:]
            return dos_lines(lines)
    raise AssertionError("no block %s in %s" % (keywords, SAMPLE))


class ConnectBackLine(ScreenReader):
    """The BBS's end of a /S connection: a listener the door connects to."""

    def __init__(self, door_dir):
        self.start_screen(80, 25)
        listener = socket.create_server(("127.0.0.1", 0))
        self.process = subprocess.Popen([KIV, "/S%d" % listener.getsockname()[1]], cwd=door_dir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        listener.settimeout(15)
        with listener:
            self.sock, _ = listener.accept()

    def read_some(self, timeout):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(65536)
        except (socket.timeout, OSError):
            return b""

    def write(self, data):
        self.sock.sendall(data)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.sock.close()


class SampleConfig(unittest.TestCase):
    def door(self, keywords, drop_name=None, drop_lines=()):
        path = tempfile.mkdtemp(prefix="kive2e.sample.")
        self.addCleanup(shutil.rmtree, path, True)
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), path], check=True)
        with open(os.path.join(path, "kiv.cfg"), "wb") as f:
            f.write(with_block(keywords))
        if drop_name:
            with open(os.path.join(path, drop_name), "wb") as f:
                f.write(dos_lines(drop_lines))
        return path

    def session(self, caller, door, logged_name):
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text("\\>", timeout=15), caller.text())
        caller.type("exit\r")
        caller.pump(0.5)
        with open(os.path.join(door, "kiv.log"), "rb") as f:
            self.assertIn(b"User Name : " + logged_name, f.read())

    def test_local_comes_first_and_every_block_is_commented_out(self):
        lines = sample_lines()
        keyword_lines = [line for line in lines if line and not line.startswith(";")]
        self.assertEqual(keyword_lines[0], "BBSTYPE LOCAL")
        found = [keywords for _, keywords in blocks(lines)]
        for block in (STDIO, SOCKET, CONNECT_BACK, WWIV, SERIAL):
            self.assertIn(block, found)
        first_block = min(indices[0] for indices, _ in blocks(lines))
        self.assertLess(lines.index("BBSTYPE LOCAL"), first_block)

    def test_stdio_block_with_door_sys(self):
        door = self.door(STDIO, "DOOR.SYS", DOOR_SYS)
        caller = CallerLine([KIV], door)
        self.session(caller, door, b"JOE CALLER")
        self.assertNotIn(bytes([IAC]), caller.raw)

    def test_socket_block_speaks_telnet_on_the_handed_socket(self):
        door = self.door(SOCKET)
        bbs = BbsStandIn([KIV], door)
        self.addCleanup(bbs.close)
        caller = TelnetCaller(bbs.port)
        self.session(caller, door, b"JOE CALLER")
        self.assertTrue(caller.telnet.negotiations, "kiv asked for no telnet option")

    def test_connect_back_block_sends_no_telnet_of_its_own(self):
        door = self.door(CONNECT_BACK, "DOOR32.SYS", DOOR32_CONNECT_BACK)
        caller = ConnectBackLine(door)
        self.session(caller, door, b"JOE CALLER")
        self.assertNotIn(bytes([IAC]), caller.raw)

    def test_wwiv_block_with_chain_txt(self):
        door = self.door(WWIV, "CHAIN.TXT", CHAIN_TXT)
        caller = CallerLine([KIV], door)
        self.session(caller, door, b"MARY")


if __name__ == "__main__":
    unittest.main(verbosity=2)
