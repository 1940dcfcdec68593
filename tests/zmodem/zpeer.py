"""A scripted Zmodem peer: builds the headers and subpackets a peer puts on
the line and reads what kivz sends, so that a test can play a sender or a
receiver that misbehaves in one chosen way.

    peer = Peer.start(kivz, "receive", directory)
    peer.expect(ZRINIT)
    peer.send(bin_header(ZFILE, flags=(0, 0, 0, 0)) + subpacket(offer("A.TXT", 3), ZCRCW))
"""

import binascii
import os
import select
import socket
import subprocess
import time

ZPAD, ZDLE, CAN = 0x2A, 0x18, 0x18
ZCRCE, ZCRCG, ZCRCQ, ZCRCW = b"h", b"i", b"j", b"k"
(ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF,
 ZFERR) = range(13)
CANFDX, CANOVIO, CANFC32 = 0x01, 0x02, 0x20


def crc16(data, reg=0):
    return binascii.crc_hqx(bytes(data), reg)


def position_bytes(value):
    return bytes((value >> (8 * i)) & 0xFF for i in range(4))


def escape(data):
    """Every control byte escaped, with or without bit 7: a receiver takes any such escape."""
    out = bytearray()
    for b in data:
        if (b & 0x60) == 0:
            out += bytes((ZDLE, b ^ 0x40))
        else:
            out.append(b)
    return bytes(out)


def hex_header(kind, value=0):
    body = bytes((kind,)) + position_bytes(value)
    crc = crc16(body)
    return b"**\x18B" + (body + crc.to_bytes(2, "big")).hex().encode() + b"\r\n\x11"


def bin_header(kind, value=0):
    """A binary header with CRC-32 ('C'), as a sender puts it."""
    body = bytes((kind,)) + position_bytes(value)
    crc = binascii.crc32(body)
    return b"*\x18C" + escape(body + crc.to_bytes(4, "little"))


def subpacket(data, end, damaged=False):
    """A CRC-32 data subpacket ending in end (ZCRCE, ZCRCG, ZCRCQ or ZCRCW)."""
    crc = binascii.crc32(bytes(data) + end)
    if damaged:
        crc ^= 1
    return escape(data) + bytes((ZDLE,)) + end + escape(crc.to_bytes(4, "little"))


def offer(name, size, date=0o14000000000):
    raw = name.encode("latin-1") if isinstance(name, str) else name
    return raw + b"\0" + b"%d %o 0" % (size, date) + b"\0"


class Peer:
    """kivz on one end of a socketpair, this test on the other."""

    def __init__(self, proc, sock):
        self.proc = proc
        self.sock = sock
        self.buf = bytearray()
        self.raw = bytearray()  # everything kivz sent

    @classmethod
    def start(cls, kivz, *args, cwd=None):
        ours, theirs = socket.socketpair()
        proc = subprocess.Popen([kivz, *args], stdin=theirs, stdout=theirs,
                                stderr=subprocess.PIPE, cwd=cwd)
        theirs.close()
        return cls(proc, ours)

    def send(self, data):
        self.sock.sendall(data)

    def hang_up(self):
        self.sock.close()

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.sock], [], [], left)
        if not ready:
            return False
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("kivz hung up")
        self.buf += data
        self.raw += data
        return True

    def header(self, timeout=10):
        """The next header kivz sends: (type, value), or None at the time-out."""
        deadline = time.monotonic() + timeout
        while True:
            found = self._parse_header()
            if found:
                return found
            if not self._fill(deadline):
                return None

    def _parse_header(self):
        while True:
            start = self.buf.find(b"*\x18")
            if start < 0:
                del self.buf[:max(len(self.buf) - 1, 0)]
                return None
            del self.buf[:start]
            if len(self.buf) < 3:
                return None
            kind = self.buf[2]
            if kind == ord("B"):
                if len(self.buf) < 17:
                    return None
                body = bytes.fromhex(self.buf[3:17].decode("latin-1"))
                del self.buf[:17]
                return body[0], int.from_bytes(body[1:5], "little")
            if kind in (ord("A"), ord("C")):
                want = 5 + (4 if kind == ord("C") else 2)
                got, used = self._unescape(3, want)
                if got is None:
                    return None
                del self.buf[:used]
                return got[0], int.from_bytes(got[1:5], "little")
            del self.buf[:2]

    def _unescape(self, at, count):
        out = bytearray()
        i = at
        while len(out) < count:
            if i >= len(self.buf):
                return None, 0
            b = self.buf[i]
            if b == ZDLE:
                if i + 1 >= len(self.buf):
                    return None, 0
                out.append(self.buf[i + 1] ^ 0x40)
                i += 2
            else:
                out.append(b)
                i += 1
        return bytes(out), i

    def subpacket(self, timeout=10):
        """The next data subpacket (CRC-32): (data, end byte)."""
        deadline = time.monotonic() + timeout
        while True:
            i, out = 0, bytearray()
            while i + 1 < len(self.buf):
                b = self.buf[i]
                if b != ZDLE:
                    out.append(b)
                    i += 1
                    continue
                nxt = self.buf[i + 1]
                if nxt in b"hijk":
                    _, used = self._unescape(i + 2, 4)
                    if used:
                        del self.buf[:used]
                        return bytes(out), bytes((nxt,))
                    break
                out.append(nxt ^ 0x40)
                i += 2
            if not self._fill(deadline):
                return None

    def expect(self, kind, timeout=10):
        """Reads headers until one of type kind; its value."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.header(max(deadline - time.monotonic(), 0))
            if got is None:
                raise AssertionError("no header %d from kivz" % kind)
            if got[0] == kind:
                return got[1]

    def cancelled(self):
        """Whether kivz sent the cancel sequence (what it still sends is read first)."""
        try:
            while self._fill(time.monotonic() + 0.5):
                pass
        except (EOFError, OSError):
            pass
        return b"\x18" * 5 in self.raw

    def wait(self, timeout):
        """kivz's exit code, or None while it still runs after timeout."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()
