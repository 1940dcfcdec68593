"""Callers who send and never read, on a DOOR32.SYS socket (comm type 2, the
door's own telnet layer), as a BBS hands one to kiv: the door's memory stays
small however much they send, and their session still ends at its time
limit while the door's output cannot leave.

Usage: test_blocked_caller.py PATH_TO_KIV"""

import os
import select
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bbs_standin import BbsStandIn, door32_lines  # noqa: E402
from doordir import DoorDirectory  # noqa: E402
from peers import run_tests  # noqa: E402

KIV = None
CONFIG = ["FOSSIL", "BBSTYPE DOOR32"]
PROMPT_END = b"\\>\x1b[0m"  # the end of the prompt as the line carries it
ZRINIT = b"\x18B01"
IAC, WILL, WONT = 255, 251, 252
STATUS = 5  # an option the door refuses
REFUSALS = bytes([IAC, WILL, STATUS]) * 20000
TOGGLES = bytes([IAC, WILL, STATUS, IAC, WONT, STATUS]) * 10000
RSS_LIMIT_KB = 16 * 1024
FLOOD_SECONDS = 4


def rss_kb(pid):
    """The process's resident set (VmRSS) in kB; 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def sanitized(pid):
    """Whether the process runs with AddressSanitizer, whose shadow memory
    alone is more than RSS_LIMIT_KB."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return any("asan" in line for line in f)
    except FileNotFoundError:
        return False


class SilentCaller:
    """The caller's end of the call with a small receive buffer: it reads
    what the door sends until told to stop reading, and then only writes."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.raw = b""

    def read_until(self, marker, timeout=15):
        """Reads until marker comes in what has not been looked for yet."""
        start = len(self.raw)
        deadline = time.monotonic() + timeout
        while marker not in self.raw[start:] and time.monotonic() < deadline:
            ready, _, _ = select.select([self.sock], [], [], 0.1)
            if ready:
                data = self.sock.recv(65536)
                if not data:
                    break
                self.raw += data
        return marker in self.raw[start:]

    def type(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def send_for(self, block, seconds, each_turn=lambda: None):
        """Sends block after block for `seconds` as fast as the door takes
        them, calling each_turn at least every 0.1 s; the bytes sent."""
        sent = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            _, ready, _ = select.select([], [self.sock], [], 0.1)
            if ready:
                try:
                    sent += self.sock.send(block)
                except BlockingIOError:
                    pass
            each_turn()
        return sent

    def fill(self, block, quiet_seconds=1.0):
        """Sends until the door has taken nothing for quiet_seconds."""
        while True:
            _, ready, _ = select.select([], [self.sock], [], quiet_seconds)
            if not ready:
                return
            try:
                self.sock.send(block)
            except BlockingIOError:
                pass

    def close(self):
        self.sock.close()


class BlockedCaller(unittest.TestCase):
    def call(self, minutes=45):
        door = DoorDirectory("door32.sys", [], CONFIG)
        self.addCleanup(door.remove)
        bbs = BbsStandIn([KIV], door.path, door32=lambda fd: door32_lines(fd, minutes=minutes))
        self.addCleanup(bbs.close)
        caller = SilentCaller(bbs.port)
        self.addCleanup(caller.close)
        self.assertTrue(caller.read_until(PROMPT_END), caller.raw[-300:])
        return door, bbs, caller

    def test_a_flood_of_negotiation_leaves_the_door_small(self):
        # At the prompt, waiting for a download's receiver and for an
        # upload's sender; the same refusal again and again, and a request
        # made and withdrawn again and again (every withdrawal is answered).
        places = [("the prompt", [], None), ("SZ", ["sz big.bin\r"], b"rz\r"),
                  ("RZ", ["cdup\r", "rz\r"], ZRINIT)]
        for where, commands, started in places:
            for flood_name, flood in (("refusals", REFUSALS), ("toggles", TOGGLES)):
                with self.subTest(where=where, flood=flood_name):
                    self.flood_and_hang_up(commands, started, flood)

    def flood_and_hang_up(self, commands, started, flood):
        door, bbs, caller = self.call()
        with open(os.path.join(door.path, "users", "1", "BIG.BIN"), "wb") as f:
            f.write(os.urandom(1 << 20))
        for command in commands[:-1]:
            caller.type(command)
            self.assertTrue(caller.read_until(PROMPT_END), caller.raw[-300:])
        if started:
            caller.type(commands[-1])
            self.assertTrue(caller.read_until(started), caller.raw[-300:])
        pid = bbs.door.pid
        largest = [rss_kb(pid)]
        # A sanitizer build starts far above the limit: there the flood may
        # add no more than the limit to what the door held before it.
        limit = RSS_LIMIT_KB + (largest[0] if sanitized(pid) else 0)
        sent = caller.send_for(flood, FLOOD_SECONDS, lambda: largest.append(rss_kb(pid)))
        self.assertGreater(sent, 4 << 20)  # more than the kernel's buffers hold
        self.assertIsNone(bbs.door.poll(), bbs.report())
        self.assertLess(max(largest), limit, f"after {sent} bytes sent")
        caller.close()
        self.assertEqual(bbs.wait(15), 0, bbs.report())
        self.assertEqual(bbs.stderr, b"kiv: session ended: carrier lost\n")

    def test_a_caller_who_reads_nothing_is_ended_at_the_time_limit(self):
        connected = time.monotonic()  # the door's minute starts after this...
        door, bbs, caller = self.call(minutes=1)
        prompted = time.monotonic()  # ...and before this
        caller.fill(b"?\r" * 1000)  # help screens that the caller never reads
        deadline = prompted + 60 + 10
        while bbs.exit_code is None and time.monotonic() < deadline:
            time.sleep(0.05)
        ended = time.monotonic()
        self.assertIsNotNone(bbs.exit_code, "the door still runs 70 s into its minute")
        self.assertGreater(ended, connected + 60 - 0.5)
        self.assertLess(ended, prompted + 60 + 2)
        self.assertEqual(bbs.exit_code, 0)
        self.assertEqual(bbs.stderr, b"kiv: session ended: time used up\n")
        log = door.read("kiv.log").decode("latin-1").split("\r\n")
        self.assertEqual(log[-2], "Ended     : time used up")


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {})
