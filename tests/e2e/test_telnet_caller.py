"""A caller on Debian's telnet client, running in tmux, reaches kiv over TCP:
the test accepts the connection as a BBS would and starts kiv with the
accepted socket as its standard input/output and TELNET in kiv.cfg. The
client's screen shows the banner and DIR, what the caller types is echoed
once (the client left its local echo to the door), EXIT ends the call, and a
caller who closes the client ends the door.

The same door with a caller whose terminal program speaks telnet (IAC
encoding and decoding, as a telnet terminal does) and runs lrzsz for the
door's SZ and RZ: a 1 MiB file of 0xFF and random bytes crosses byte-exact
each way, and the screen in between is the door's, read through pyte."""

import os
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "zmodem"))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402
from zlink import TelnetTerminal  # noqa: E402

KIV = None
SIZE = 1024 * 1024
TELNET_DOOR = ["FOSSIL", "BBSTYPE DOORSYS", "TELNET"]


def ff_and_random(seed):
    data = bytearray(random.Random(seed).randbytes(SIZE))
    data[0::2] = b"\xff" * len(data[0::2])
    return bytes(data)


class TelnetCallerLine(CallerLine):
    """The caller's socket seen through its telnet terminal."""

    def __init__(self, argv, cwd):
        self.terminal = TelnetTerminal()
        super().__init__(argv, cwd)

    def read_some(self, timeout):
        data, replies = self.terminal.decode(super().read_some(timeout))
        if replies:
            self.sock.sendall(replies)
        return data

    def write(self, data):
        super().write(self.terminal.encode(data))

    def run_program(self, argv, cwd):
        """Runs a Zmodem program behind the terminal until it ends, as a
        terminal program does when the door starts a transfer; its exit code
        and what it said."""
        mine, theirs = socket.socketpair()
        peer = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                stderr=subprocess.PIPE)
        theirs.close()
        while peer.poll() is None:
            ready, _, _ = select.select([self.sock, mine], [], [], 0.05)
            if self.sock in ready:
                data = self.read_some(0)
                try:
                    mine.sendall(data)
                except BrokenPipeError:  # it has ended; what the door sent next is the screen's
                    self.raw += data
                    self.stream.feed(data)
            if mine in ready:
                try:
                    data = mine.recv(65536)
                except ConnectionResetError:  # it ended with the door's last bytes unread
                    data = b""
                if data:
                    self.write(data)
        mine.close()
        return peer.wait(), peer.stderr.read().decode("latin-1", "replace")


class TelnetClient:
    """telnet in a detached tmux session of its own (a private server)."""

    def __init__(self, port):
        self.server = "kivtelnet%d" % os.getpid()
        # The pane outlives the client, so that its last words can be read.
        self.tmux("new-session", "-d", "-s", "caller", "-x", "80", "-y", "25",
                  "telnet 127.0.0.1 %d; sleep 60" % port)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server, *args], check=False,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "caller")

    def wait_for(self, text, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.screen():
                return True
            time.sleep(0.1)
        return False

    def type(self, keys):
        self.tmux("send-keys", "-t", "caller", "-l", keys)

    def enter(self):
        self.tmux("send-keys", "-t", "caller", "Enter")

    def close(self):
        self.tmux("kill-server")


class TelnetCaller(unittest.TestCase):
    def setUp(self):
        self.door = DoorDirectory("DOOR.SYS", DOOR_SYS, TELNET_DOOR)
        self.addCleanup(self.door.remove)
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        self.client = TelnetClient(listener.getsockname()[1])
        self.addCleanup(self.client.close)
        listener.settimeout(10)
        conn, _ = listener.accept()
        self.kiv = subprocess.Popen([KIV], cwd=self.door.path, stdin=conn, stdout=conn,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        conn.close()  # the door holds the call now
        self.addCleanup(self.stop_kiv)

    def stop_kiv(self):
        if self.kiv.poll() is None:
            self.kiv.kill()
        self.kiv.wait()

    def test_session_through_the_telnet_client(self):
        c = self.client
        self.assertTrue(c.wait_for("1\\>"), c.screen())
        c.type("dir")
        self.assertTrue(c.wait_for("1\\>dir"), c.screen())
        c.enter()
        self.assertTrue(c.wait_for("UPLOADS"), c.screen())
        # Echoed once, by the door: a client left in its local echo would
        # show the line again below the prompt.
        echoes = [row for row in c.screen().splitlines() if row.rstrip().endswith("dir")]
        self.assertEqual(echoes, ["1\\>dir"], c.screen())
        c.type("exit")
        c.enter()
        self.assertEqual(self.kiv.wait(10), 0)
        self.assertTrue(c.wait_for("Connection closed by foreign host"), c.screen())
        self.assertIn("Exited    : ", self.door.read("kiv.log").decode("latin-1"))

    def test_closing_the_client_ends_the_door(self):
        c = self.client
        self.assertTrue(c.wait_for("1\\>"), c.screen())
        c.close()
        self.assertEqual(self.kiv.wait(5), 0)



class TelnetTransfers(unittest.TestCase):
    def transfer(self, c, command, started, argv, caller_file, door_file, prompt):
        """Types the door's transfer command, runs the caller's Zmodem
        program in caller_file's folder once the door has started, and
        compares the caller's copy of the file with the door's."""
        c.type(command + "\r")
        self.assertTrue(c.wait_for(lambda s: started in s.raw), c.raw[-200:])
        rc, said = c.run_program(argv, os.path.dirname(caller_file))
        self.assertEqual(rc, 0, said)
        with open(caller_file, "rb") as a, open(door_file, "rb") as b:
            self.assertTrue(a.read() == b.read(), "%s: the copies differ" % command)
        # The prompt may have gone to the program in its last moments, as it
        # can in a terminal program; Enter brings another.
        c.type("\r")
        self.assertTrue(c.wait_for(lambda s: s.text().count(prompt) >= 2), c.text())

    def test_sz_and_rz_through_the_telnet_layer(self):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, TELNET_DOOR)
        self.addCleanup(door.remove)
        c = TelnetCallerLine([KIV], cwd=door.path)
        self.addCleanup(c.close)
        self.assertTrue(c.wait_for_text("1\\>", timeout=15), c.text())
        home = os.path.join(door.path, "users", "1")
        caller_dir = tempfile.mkdtemp(prefix="kive2e.caller.")
        self.addCleanup(shutil.rmtree, caller_dir, True)
        for path, seed in ((os.path.join(home, "ff.bin"), 1),
                           (os.path.join(caller_dir, "up.bin"), 2)):
            with open(path, "wb") as f:
                f.write(ff_and_random(seed))

        self.transfer(c, "sz ff.bin", b"rz\r", ["rz", "-q"], os.path.join(caller_dir, "ff.bin"),
                      os.path.join(home, "ff.bin"), "1\\>")
        c.type("cdup\r")
        self.assertTrue(c.wait_for_text("1\\UPLOADS\\>"), c.text())
        self.transfer(c, "rz", b"\x18B01", ["sz", "-q", "up.bin"],  # ZRINIT
                      os.path.join(caller_dir, "up.bin"), os.path.join(home, "uploads", "UP.BIN"),
                      "1\\UPLOADS\\>")

        c.type("exit\r")
        self.assertEqual(c.wait_exit(), 0)
        self.assertLessEqual(c.terminal.commands, 10)  # the negotiation settled

if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"telnet": "telnet", "tmux": "tmux", "rz": "lrzsz", "sz": "lrzsz"})
