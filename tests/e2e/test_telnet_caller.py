"""A caller on Debian's telnet client, running in tmux, reaches kiv over TCP:
the test accepts the connection as a BBS would and starts kiv with the
accepted socket as its standard input/output and TELNET in kiv.cfg. The
client's screen shows the banner and DIR, what the caller types is echoed
once (the client left its local echo to the door), EXIT ends the call, and a
caller who closes the client ends the door."""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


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
        self.door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS", "TELNET"])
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


if __name__ == "__main__":
    if KIV is None:
        sys.exit("usage: test_telnet_caller.py PATH_TO_KIV")
    if shutil.which("telnet") is None or shutil.which("tmux") is None:
        sys.exit("Debian's telnet and tmux are needed")
    unittest.main(verbosity=2)
