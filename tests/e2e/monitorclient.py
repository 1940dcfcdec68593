"""A kivmon client written apart from the door: it speaks the monitor
protocol on a node's socket (type byte, 16-bit big-endian length, payload)
and keeps the screen the door sends, for tests and benchmarks."""

import select
import socket
import struct
import time

VERSION = 1
WINDOW, STATUS = 1, 2
HELLO, STATUS_MSG, SCREEN, ROW, CURSOR, KEYS, BELL, BYE = range(1, 9)


def hello(purpose, version=VERSION):
    return frame(HELLO, b"KIVMON" + bytes([version, purpose]))


def frame(kind, payload):
    return struct.pack(">BH", kind, len(payload)) + payload


def keys(data):
    return frame(KEYS, data)


def parse_status(payload):
    node, left, idle = struct.unpack(">Hii", payload[:10])
    n = payload[10]
    name = payload[11:11 + n].decode("latin-1")
    rest = payload[11 + n:]
    activity = rest[1:1 + rest[0]].decode("latin-1")
    return {"node": node, "seconds_left": left, "idle_seconds": idle, "name": name,
            "activity": activity}


class MonitorClient:
    def __init__(self, path, purpose=WINDOW, version=VERSION):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.sendall(hello(purpose, version))
        self.buffer = b""
        self.messages = []  # (type, payload) in order
        self.bytes_received = 0
        self.ended = False
        self.cells = [[(0x20, 7)] * 80 for _ in range(25)]
        self.cursor = (1, 1, True)
        self.status = None
        self.bye = None
        self.bells = 0

    def send_keys(self, data):
        self.sock.sendall(keys(data))

    def pump(self, seconds=0.05):
        """Reads what comes within seconds; returns the bytes read."""
        got = 0
        deadline = time.monotonic() + seconds
        while not self.ended:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.sock], [], [], max(left, 0))
            if not ready:
                break
            data = self.sock.recv(65536)
            if not data:
                self.ended = True
                break
            got += len(data)
            self.buffer += data
            self._decode()
        self.bytes_received += got
        return got

    def _decode(self):
        while len(self.buffer) >= 3:
            kind, length = struct.unpack(">BH", self.buffer[:3])
            if len(self.buffer) < 3 + length:
                return
            payload = self.buffer[3:3 + length]
            self.buffer = self.buffer[3 + length:]
            self.messages.append((kind, payload))
            self._apply(kind, payload)

    def _apply(self, kind, payload):
        if kind == STATUS_MSG:
            self.status = parse_status(payload)
        elif kind == SCREEN:
            for row in range(25):
                base = row * 160
                self.cells[row] = [(payload[base + 2 * i], payload[base + 2 * i + 1])
                                   for i in range(80)]
        elif kind == ROW:
            row = payload[0] - 1
            self.cells[row] = [(payload[1 + 2 * i], payload[2 + 2 * i]) for i in range(80)]
        elif kind == CURSOR:
            self.cursor = (payload[0], payload[1], payload[2] == 1)
        elif kind == BELL:
            self.bells += 1
        elif kind == BYE:
            self.bye = payload.decode("utf-8", "replace")

    def row_text(self, row):
        return bytes(ch for ch, _ in self.cells[row - 1]).decode("cp437")

    def text(self):
        return "\n".join(self.row_text(row) for row in range(1, 26))

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self):
                return True
            if self.ended:
                break
            self.pump(0.05)
        return predicate(self)

    def close(self):
        self.sock.close()
