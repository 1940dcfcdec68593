#!/usr/bin/env python3
"""Records the seeds of fuzz_monitor_server, fuzz_monitor_window and
fuzz_key_decoder from a real kivmon exchange: kiv serves a caller (who types
a few commands), and kivmon lists the sessions and then opens a window on a
pseudo-terminal, where the sysop types. A relay socket between kivmon and
the door's node socket keeps what passed each way, in order.

  monitor_server: each piece kivmon sent is a turn of its client (the
    turn's first byte names the client: one per connection)
  monitor_window: what the door sent the window, after the target's mode
    byte (pieces of 98 bytes, the terminal with room for the footer)
  key_decoder: what the sysop typed in the window's terminal

    fuzz/record_monitor_seeds.py BUILD/kiv BUILD/kivmon
"""

import fcntl
import os
import pty
import select
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")
TURN = b"~TURN~"
CONFIG = ["FOSSIL", "BBSTYPE DOORSYS"]
# F1, F7, cursor keys, text in UTF-8, a lone ESC, then Ctrl-] to leave.
SYSOP_KEYS = [b"\x1bOP", b"\x1b[18~", b"\x1b[A\x1b[D", "dir \u00e9\r".encode(), b"\x1b",
              b"\x1b[1;5C", b"\x1d"]


class Caller:
    """kiv on one end of a socketpair, as a BBS runs it detached; the caller's
    end reads what kiv sends and types."""

    def __init__(self, kiv, cwd):
        self.sock, theirs = socket.socketpair()
        self.process = subprocess.Popen([kiv], cwd=cwd, stdin=theirs, stdout=theirs,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        theirs.close()
        self.received = b""

    def pump(self, seconds):
        if select.select([self.sock], [], [], seconds)[0]:
            self.received += self.sock.recv(65536)

    def wait_for(self, text, timeout):
        end = time.monotonic() + timeout
        while text not in self.received and time.monotonic() < end:
            self.pump(0.05)
        return text in self.received

    def write(self, data):
        self.sock.sendall(data)

    def close(self):
        self.process.kill()
        self.process.wait()
        self.sock.close()


class Relay:
    """Listens on listen_path and joins each connection to door_path."""

    def __init__(self, listen_path, door_path):
        self.door_path = door_path
        self.pieces = []  # (connection number, "to_door" or "to_client", bytes)
        self.lock = threading.Lock()
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(listen_path)
        self.server.listen(4)
        self.connections = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            door = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            door.connect(self.door_path)
            number = self.connections
            self.connections += 1
            for src, dst, way in ((client, door, "to_door"), (door, client, "to_client")):
                threading.Thread(target=self.forward, args=(number, src, dst, way),
                                 daemon=True).start()

    def forward(self, number, src, dst, way):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            with self.lock:
                self.pieces.append((number, way, data))
            dst.sendall(data)


def window_on_pty(kivmon, relay_dir, caller):
    """kivmon's window on a pseudo-terminal of 80x26; the sysop types SYSOP_KEYS."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 26, 80, 0, 0))
    process = subprocess.Popen([kivmon, "-m", relay_dir, "1"], stdin=slave, stdout=slave,
                               stderr=slave, start_new_session=True)
    os.close(slave)

    def drain(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if select.select([master], [], [], 0.05)[0]:
                try:
                    os.read(master, 65536)
                except OSError:
                    return
            caller.pump(0.01)

    drain(1.0)
    caller.write(b"DIR\r")
    drain(0.5)
    for keys in SYSOP_KEYS:
        os.write(master, keys)
        drain(0.3)
    process.wait(timeout=10)
    os.close(master)


def save(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: record_monitor_seeds.py KIV KIVMON")
    kiv, kivmon = (os.path.abspath(p) for p in sys.argv[1:])
    door = DoorDirectory("DOOR.SYS", DOOR_SYS, CONFIG)
    relay_dir = tempfile.mkdtemp(prefix="kivmon-relay.")
    os.chmod(relay_dir, 0o700)
    caller = Caller(kiv, door.path)
    try:
        if not caller.wait_for(b"\\>", timeout=15):
            sys.exit("no prompt: %r" % caller.received[-300:])
        relay = Relay(os.path.join(relay_dir, "node1.sock"),
                      os.path.join(door.path, "run", "node1.sock"))
        listing = subprocess.run([kivmon, "-m", relay_dir], capture_output=True, text=True,
                                 timeout=20)
        print(listing.stdout, listing.stderr)
        window_on_pty(kivmon, relay_dir, caller)
        time.sleep(0.3)
    finally:
        caller.close()
        door.remove()

    with relay.lock:
        pieces = list(relay.pieces)
    turns = [bytes([number % 3]) + data for number, way, data in pieces if way == "to_door"]
    save("monitor_server", "kivmon-list-and-window", TURN.join(turns))
    window = [data for number, way, data in pieces if way == "to_client" and number == 1]
    save("monitor_window", "kivmon-window", bytes([0x10 | 1]) + b"".join(window))
    save("key_decoder", "kivmon-sysop", bytes([3]) + b"".join(SYSOP_KEYS))
    print(f"{len(pieces)} pieces over {relay.connections} connections")


if __name__ == "__main__":
    main()
