#!/usr/bin/env python3
"""Records the seeds of fuzz_zmodem_receiver and fuzz_zmodem_sender: real
transfers between kivz and lrzsz's sz and rz through a relay that keeps the
order in which each side spoke. A seed is the mode byte the target reads
first, then what the peer (sz before kivz's receiver, rz before kivz's
sender) said, cut into turns at every point where kivz spoke in between;
each has a twin whose peer falls silent before every turn (an empty turn)
and at its end.

    fuzz/record_zmodem_seeds.py BUILD/kivz
"""

import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "zmodem"))
import zlink  # noqa: E402

TURN = b"~TURN~"
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SIZES = [0, 1, 1023, 1024, 2049, 5000, 9000, 20000]  # as fuzz/zmodem_sender.cc
MAX_INPUT = 65536


class Ordered(zlink.Relay):
    """A relay that keeps every piece that passed, with its direction, in order."""

    def __init__(self):
        super().__init__(buffer=16384)
        self.pieces = []
        self._order = threading.Lock()

    def alter(self, direction, data, offset):
        with self._order:
            self.pieces.append((direction, bytes(data)))
        return data


def turns(pieces, peer):
    """The peer's bytes with a turn mark wherever the other side spoke between."""
    out, spoke_since = b"", False
    for direction, data in pieces:
        if direction != peer:
            spoke_since = True
            continue
        if spoke_since and out:
            out += TURN
        spoke_since = False
        out += data
    return out


def content(size):
    return bytes(((i * 7 + i // 256) & 0xFF) for i in range(size))


def save(target, name, mode, peer_bytes):
    """The seed, and beside it the same exchange with a peer that falls silent
    at its end instead of hanging up (mode bit 7), before every turn and in
    the middle of its longest one."""
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes([mode]) + peer_bytes[:MAX_INPUT - 1])
    turns = peer_bytes.split(TURN)
    longest = max(range(len(turns)), key=lambda i: len(turns[i]))
    half = len(turns[longest]) // 2  # a silence in the middle of a stream too
    turns[longest:longest + 1] = [turns[longest][:half], turns[longest][half:]]
    silent = (TURN + TURN).join(turns)
    with open(os.path.join(folder, name + "-silent"), "wb") as f:
        f.write(bytes([mode | 0x80]) + silent[:MAX_INPUT - 1])


def record_receive(kivz, name, mode, sz_args, files, partial=False):
    """sz sends files (name -> bytes) to kivz's receiver."""
    with tempfile.TemporaryDirectory() as src, tempfile.TemporaryDirectory() as dst:
        for file_name, data in files.items():
            with open(os.path.join(src, file_name), "wb") as f:
                f.write(data)
        if partial:  # as the target makes it with mode bit 0x10
            with open(os.path.join(dst, "PART.BIN"), "wb") as f:
                f.write(b"p" * 700)
        kivz_args = [kivz] + (["--escape"] if mode & 1 else []) + ["receive", dst]
        relay = Ordered()
        result = zlink.run_pair(["sz"] + sz_args + list(files), kivz_args, link=relay,
                                sender_cwd=src, timeout=30)
        print(f"receiver/{name}: sz {result.sender_rc}, kivz {result.receiver_rc}")
        save("zmodem_receiver", name, mode, turns(relay.pieces, zlink.TO_RECEIVER))


def record_send(kivz, name, mode, rz_args, existing=None):
    """kivz sends FIRST.BIN (of the mode's size) and SECOND.TXT to rz."""
    with tempfile.TemporaryDirectory() as src, tempfile.TemporaryDirectory() as dst:
        with open(os.path.join(src, "FIRST.BIN"), "wb") as f:
            f.write(content(SIZES[(mode >> 1) & 7]))
        with open(os.path.join(src, "SECOND.TXT"), "wb") as f:
            f.write(b"the second file\r\n")
        for file_name, data in (existing or {}).items():
            with open(os.path.join(dst, file_name), "wb") as f:
                f.write(data)
        kivz_args = [kivz] + (["--escape"] if mode & 1 else []) + ["send", "FIRST.BIN",
                                                                    "SECOND.TXT"]
        relay = Ordered()
        result = zlink.run_pair(kivz_args, ["rz"] + rz_args, link=relay, sender_cwd=src,
                                receiver_cwd=dst, timeout=30)
        print(f"sender/{name}: kivz {result.sender_rc}, rz {result.receiver_rc}")
        save("zmodem_sender", name, mode, turns(relay.pieces, zlink.TO_SENDER))


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def hex_header(frame_type, p0=0, p1=0, p2=0, p3=0):
    covered = bytes([frame_type, p0, p1, p2, p3])
    crc = crc16(covered)
    return b"**\x18B" + (covered + bytes([crc >> 8, crc & 0xFF])).hex().encode() + b"\r\x8a\x11"


def position(frame_type, value):
    return hex_header(frame_type, *value.to_bytes(4, "little"))


def escaped(data):
    out = b""
    for byte in data:
        if byte in (0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93):
            out += bytes([0x18, byte ^ 0x40])
        else:
            out += bytes([byte])
    return out


def subpacket(data, end=ord("k")):  # ZCRCW with CRC-16, as after a hex header
    crc = crc16(data + bytes([end]))
    return escaped(data) + bytes([0x18, end]) + escaped(bytes([crc >> 8, crc & 0xFF]))


def crafted():
    """Answers the recorded peers do not give: a receiver that announces a
    buffer (the sender's window), one that asks ZCRC of a partial file, a
    sender's ZSINIT with an attention string, ZFREECNT and ZCOMMAND, and
    offers of names that differ only in case, are long or lead elsewhere."""
    zrinit = hex_header(1, 0, 0, 0, 0x23)
    window = hex_header(1, 0x00, 0x04, 0, 0x23)  # a 1 KiB buffer
    turns = [window, position(9, 0), position(3, 1024), position(3, 2048), position(3, 3072),
             position(3, 4096) + position(3, 5000), zrinit, position(9, 0), zrinit,
             hex_header(8)]
    save("zmodem_sender", "window-1k", 5 << 1, TURN.join(turns))
    turns = [zrinit, position(13, 1024), position(9, 1024), zrinit, position(5, 0), hex_header(8)]
    save("zmodem_sender", "zcrc-then-resume", 5 << 1, TURN.join(turns))
    offer = b"note.txt\x005 0 100644\x00"
    turns = [b"rz\r" + hex_header(0),
             hex_header(2, 0, 0, 0, 0x40) + subpacket(b"\x03\xdd\xde\x00"),
             hex_header(17), hex_header(18) + subpacket(b"rm -rf /\x00"),
             hex_header(4) + subpacket(offer),
             position(10, 0) + escaped(b"hello") + bytes([0x18, ord("h")]) +
             escaped(crc16(b"hello" + b"h").to_bytes(2, "big")) + position(11, 5),
             hex_header(8), b"OO"]
    save("zmodem_receiver", "zsinit-freecnt-command", 0, TURN.join(turns))

    def offered(name):
        data = b"data"
        return [hex_header(4) + subpacket(name + b"\x004 0 100644\x00"),
                position(10, 0) + escaped(data) + bytes([0x18, ord("h")]) +
                escaped(crc16(data + b"h").to_bytes(2, "big")) + position(11, 4)]
    names = [b"readme.txt", b"README.TXT", b"n" * 300 + b".txt", b"../../etc/passwd",
             b"a*b?.txt", b"sub/dir/", b".."]
    turns = [b"rz\r" + hex_header(0)] + [t for name in names for t in offered(name)]
    save("zmodem_receiver", "names", 0, TURN.join(turns + [hex_header(8), b"OO"]))


def main():
    if len(sys.argv) != 2 or shutil.which("sz") is None:
        sys.exit("usage: record_zmodem_seeds.py KIVZ (with lrzsz's sz and rz on the PATH)")
    kivz = os.path.abspath(sys.argv[1])
    small = {"readme.txt": b"a small file\r\n" * 20}
    record_receive(kivz, "sz-one", 0, [], small)
    record_receive(kivz, "sz-escaped", 1, ["-e"], small)
    record_receive(kivz, "sz-escaping", 0, ["-e"], small)
    record_receive(kivz, "sz-batch-8k", 0, ["-8"], {"a.bin": content(9000), "b b.txt": b"",
                                                    "Long name with spaces.text": b"x" * 100})
    record_receive(kivz, "sz-crc16", 0, ["-o", "-L", "256"], {"small.dat": content(3000)})
    record_receive(kivz, "sz-resume", 0x10, ["-r"], {"part.bin": b"p" * 2000})
    record_receive(kivz, "sz-allowance", 6, [], {"big.bin": content(6000)})
    record_send(kivz, "rz-plain", 4 << 1, [])
    record_send(kivz, "rz-escaped", (3 << 1) | 1, ["-e"])
    record_send(kivz, "rz-window", 6 << 1, ["-w", "2048"])
    record_send(kivz, "rz-resume", 5 << 1, ["-r"], {"FIRST.BIN": content(5000)[:1200]})
    record_send(kivz, "rz-protect", 2 << 1, ["-p"], {"first.bin": b"held", "SECOND.TXT": b"x"})
    record_send(kivz, "rz-empty", 0, [])
    crafted()


if __name__ == "__main__":
    main()
