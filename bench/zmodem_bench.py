"""Zmodem throughput, line efficiency and memory: our engine (kivz) against
lrzsz's sz and rz, and lrzsz against itself for the reference.

  1. A 200 MB random file over a pipe pair: sz -> rz, kivz send -> rz,
     sz -> kivz receive, three runs of each in turn, the median shown. The
     whole run is timed, and the data phase is the time the received file
     takes to grow from its first bytes to its full size (sampled every
     2 ms), so that start-up and the pauses of the handshakes do not count.
  2. A 400 KB random file over a link paced to 11,520 bytes per second
     (115,200 bps): the data phase from the first ZDATA header to the ZEOF
     header on the wire, as cps over 11,520; kivz send and sz, each to rz.
  3. Peak memory (VmHWM) of our sender and receiver for 1 MB and 200 MB.
  4. Small transfers, the whole run (start to both programs' end): 1 KiB
     and 1 MiB over a pipe pair and a pseudo-terminal, median of 5, against
     the target of 1.5 x sz -> rz + 100 ms.
  5. One byte hit at wire offset 20,000 on a link paced to 11,520 B/s with
     64 KiB buffers (as telnet or ssh buffer): 1 MiB to rz, whole run.
  6. 10 MiB to rz, from sz and from kivz, over a relay that makes rz's
     ZRINIT announce an 8,192-byte buffer (rz has no such option), beside the
     same transfer to rz streaming; whole run.

  7. Through the door: SZ of a 1 KiB and a 1 MiB file with rz as the
     caller's program, from the command's CR to the next prompt on the
     caller's screen (pyte), median of 3; kiv is the kiv beside kivz (or
     $KIV).

  8. 100 MiB over a pseudo-terminal (the sender on the master, the receiver
     on the slave): sz -> rz, sz -> kivz receive, kivz send -> rz, the whole
     run and each side's CPU (user + system), median of 3 in turn.

Usage: zmodem_bench.py PATH_TO_KIVZ [SECTION ...]
  sections: throughput efficiency memory small hit buffered door pty (all
  when none is named)
"""

import filecmp
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "zmodem"))
from zlink import (TO_RECEIVER, ZDATA_HEADERS, ZEOF_HEADERS, Paced, PipePair,  # noqa: E402
                   PtyPair, Relay, random_file, run_pair)

MB = 1000 * 1000
BIG = 200 * MB
PACED_SIZE = 400 * 1000
LINE_RATE = 11520


class Bench:
    def __init__(self, kivz, tmp):
        self.kivz, self.tmp = kivz, tmp
        self.src = os.path.join(tmp, "src")
        os.mkdir(self.src)
        self.files = {}

    def file(self, size):
        if size not in self.files:
            name = "r%d.bin" % size
            random_file(os.path.join(self.src, name), size, size)
            self.files[size] = name
        return self.files[size]

    def sender(self, who, name):
        return [self.kivz, "send", name] if who == "kivz" else ["sz", "-q", name]

    def receiver(self, who):
        return [self.kivz, "receive", "."] if who == "kivz" else ["rz", "-q"]

    def run(self, sender, receiver, size, link=None, timeout=600, memory=False, growth=False):
        name = self.file(size)
        out = tempfile.mkdtemp(dir=self.tmp)
        try:
            r = run_pair(self.sender(sender, name), self.receiver(receiver),
                         link=link or PipePair(), sender_cwd=self.src, receiver_cwd=out,
                         timeout=timeout, memory=memory,
                         sample=0.002 if growth else 0.01, growth=size if growth else None)
            got = [os.path.join(out, n) for n in os.listdir(out)]
            exact = (len(got) == 1
                     and filecmp.cmp(os.path.join(self.src, name), got[0], shallow=False))
        finally:
            shutil.rmtree(out, ignore_errors=True)
        if not r.ok() or not exact:
            sys.exit("%s -> %s, %d bytes: failed (%s)\n%s" % (
                sender, receiver, size, "not byte-exact" if r.ok() else "error", r.said()))
        return r


def label(sender, receiver):
    return "%s -> %s" % ("kivz send" if sender == "kivz" else "sz",
                         "kivz receive" if receiver == "kivz" else "rz")


def throughput(b, runs=3):
    print("Throughput, %d MB random file over a pipe pair (MB = 10^6 bytes), median of %d:"
          % (BIG // MB, runs))
    print("  data phase = the received file growing from its first bytes to its full size")
    pairs = [("sz", "rz"), ("kivz", "rz"), ("sz", "kivz")] if b.kivz else [("sz", "rz")]
    times = {pair: ([], []) for pair in pairs}
    for _ in range(runs):  # in turn, so that a busy moment does not hit one pair only
        for s, r in pairs:
            result = b.run(s, r, BIG, growth=True)
            first, full = result.growth
            times[(s, r)][0].append(result.wall)
            times[(s, r)][1].append(max(full - first, 1e-6))
    rates = {}
    for s, r in pairs:
        whole, data = (statistics.median(t) for t in times[(s, r)])
        rates[(s, r)] = (BIG / data / MB, BIG / whole / MB)
        print("  %-22s whole run %6.2f s %7.1f MB/s   data phase %6.2f s %7.1f MB/s" % (
            label(s, r), whole, BIG / whole / MB, data, BIG / data / MB))
    ref_data, ref_whole = rates[("sz", "rz")]
    for s, r in pairs[1:]:
        data, whole = rates[(s, r)]
        print("  %-22s / sz -> rz: data phase %.2f, whole run %.2f" % (
            label(s, r), data / ref_data, whole / ref_whole))


def efficiency(b):
    print("Line efficiency, %d KB random file, link paced to %d B/s (115,200 bps):"
          % (PACED_SIZE // 1000, LINE_RATE))
    print("  data phase = first ZDATA header to ZEOF header on the wire")
    for s in ("kivz", "sz") if b.kivz else ("sz",):
        link = Paced(LINE_RATE, watch={"zdata": ZDATA_HEADERS, "zeof": ZEOF_HEADERS})
        r = b.run(s, "rz", PACED_SIZE, link=link, timeout=120)
        start, _ = r.marks["zdata"]
        _, end = r.marks["zeof"]
        cps = PACED_SIZE / (end - start)
        print("  %-22s %6.0f cps = %5.1f%% of %d   (wire %d bytes, whole run %.1f s)" % (
            label(s, "rz"), cps, 100 * cps / LINE_RATE, LINE_RATE, r.to_receiver, r.wall))


def memory(b):
    if not b.kivz:
        return
    print("Peak memory (VmHWM, sampled every 10 ms), over a pipe pair:")
    for size in (1 * MB, BIG):
        send = b.run("kivz", "rz", size, memory=True).sender_hwm_kb
        receive = b.run("sz", "kivz", size, memory=True).receiver_hwm_kb
        print("  %3d MB file: kivz send %6d kB   kivz receive %6d kB" % (size // MB, send, receive))


KIB = 1024
MIB = 1024 * 1024


def small(b, runs=5):
    print("Small transfers, whole run, median of %d (target: 1.5 x sz -> rz + 100 ms):" % runs)
    pairs = [("sz", "rz"), ("kivz", "rz"), ("sz", "kivz")] if b.kivz else [("sz", "rz")]
    print("  %-6s %-5s" % ("size", "link") + "".join("%20s" % label(s, r) for s, r in pairs))
    for size in (KIB, MIB):
        for name, link in (("pipe", PipePair), ("pty", PtyPair)):
            walls = {}
            for _ in range(runs):
                for s, r in pairs:
                    walls.setdefault((s, r), []).append(b.run(s, r, size, link=link()).wall)
            med = {pair: statistics.median(w) for pair, w in walls.items()}
            cells = "".join("%18.3f s" % med[pair] for pair in pairs)
            target = 1.5 * med[("sz", "rz")] + 0.1
            verdict = "".join("  %s %s" % (label(*pair), "ok" if med[pair] <= target else "SLOW")
                              for pair in pairs[1:])
            print("  %-6s %-5s%s   target %.3f s%s" % (
                "1 KiB" if size == KIB else "1 MiB", name, cells, target, verdict))


class OneHit(Relay):
    """A paced relay that flips one bit of the byte at a set offset of the
    direction to the receiver."""

    def __init__(self, offset, **kwargs):
        super().__init__(**kwargs)
        self.offset = offset

    def alter(self, direction, data, offset):
        if direction != TO_RECEIVER or not offset <= self.offset < offset + len(data):
            return data
        out = bytearray(data)
        out[self.offset - offset] ^= 0x04
        return bytes(out)


def hit(b):
    print("One byte hit at wire offset 20,000, 1 MiB to rz, %d B/s, 64 KiB buffers:" % LINE_RATE)
    for s in ("sz", "kivz") if b.kivz else ("sz",):
        link = OneHit(20000, rate=LINE_RATE, buffer=64 * KIB)
        r = b.run(s, "rz", MIB, link=link, timeout=600)
        print("  %-22s whole run %6.1f s   (wire %d bytes to the receiver, %d back)" % (
            label(s, "rz"), r.wall, r.to_receiver, r.to_sender))


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


class BufferAnnounced(Relay):
    """Rewrites the receiver's hex ZRINIT headers on their way to the sender
    so that they announce a buffer of `length` bytes."""

    ZRINIT = re.compile(rb"\*\*\x18B01([0-9a-f]{8})[0-9a-f]{4}")

    def __init__(self, length, **kwargs):
        super().__init__(**kwargs)
        self.length = length
        self.rewritten = 0

    def _announce(self, match):
        flags = bytes.fromhex(match.group(1).decode())[2:]
        body = bytes([1, self.length & 0xFF, self.length >> 8]) + flags
        self.rewritten += 1
        return b"**\x18B" + (body + crc16(body).to_bytes(2, "big")).hex().encode()

    def alter(self, direction, data, offset):
        return data if direction == TO_RECEIVER else self.ZRINIT.sub(self._announce, data)


def buffered(b, size=10 * MIB):
    print("%d MiB to rz announcing an 8,192-byte buffer (a relay rewrites its ZRINIT), socket"
          " relay; target: within 1.5 x the streaming transfer:" % (size // MIB))
    for s in ("sz", "kivz") if b.kivz else ("sz",):
        stream = b.run(s, "rz", size, link=Relay(buffer=64 * KIB), timeout=1200).wall
        link = BufferAnnounced(8192, buffer=64 * KIB)
        limited = b.run(s, "rz", size, link=link, timeout=1200).wall
        print("  %-22s streaming %7.2f s   8 KiB buffer %7.2f s (%d ZRINIT rewritten)   %.2f x" % (
            label(s, "rz"), stream, limited, link.rewritten, limited / stream))


def door(b, runs=3):
    kiv = os.environ.get("KIV") or os.path.join(os.path.dirname(b.kivz or ""), "kiv")
    if not os.access(kiv, os.X_OK):
        print("Through the door: kiv is not built (%s)" % kiv)
        return
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from callerline import CallerLine
    from doordir import DOOR_SYS, DoorDirectory

    def until(caller, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while not predicate() and time.monotonic() < deadline:
            caller.pump(0.001)
        return predicate()

    def download(size):
        d = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        c = CallerLine([kiv], cwd=d.path)
        out = tempfile.mkdtemp(dir=b.tmp)
        try:
            if not until(c, lambda: "1\\>" in c.text()):
                sys.exit("the door showed no prompt:\n" + c.text())
            shutil.copy(os.path.join(b.src, b.file(size)), os.path.join(d.path, "users", "1"))
            prompts = c.text().count("1\\>")
            start = time.monotonic()
            c.type("sz %s\r" % b.file(size))
            until(c, lambda: b"rz\r" in c.raw)
            fd = c.fileno()
            subprocess.run(["rz", "-q"], cwd=out, stdin=fd, stdout=fd,
                           stderr=subprocess.DEVNULL, timeout=120, check=True)
            if not until(c, lambda: c.text().count("1\\>") > prompts):
                sys.exit("no prompt after the download:\n" + c.text())
            took = time.monotonic() - start
            got = os.listdir(out)
            if len(got) != 1 or not filecmp.cmp(os.path.join(out, got[0]),
                                                os.path.join(b.src, b.file(size)),
                                                shallow=False):
                sys.exit("the download through the door is not byte-exact")
            c.type("exit\r")
            c.wait_exit()
            return took
        finally:
            c.close()
            d.remove()

    print("Through the door (%s): SZ, command to prompt, rz as the caller's program,"
          " median of %d:" % (kiv, runs))
    for size in (KIB, MIB):
        door_s = statistics.median(download(size) for _ in range(runs))
        ref = statistics.median(b.run("sz", "rz", size).wall for _ in range(runs))
        print("  %s  door %6.3f s   sz -> rz %6.3f s   target %.3f s  %s" % (
            "1 KiB" if size == KIB else "1 MiB", door_s, ref, 1.5 * ref + 0.1,
            "ok" if door_s <= 1.5 * ref + 0.1 else "SLOW"))


def pty(b, size=100 * MIB, runs=3):
    print("%d MiB over a pseudo-terminal, median of %d (target: the whole run no slower than"
          " sz -> rz, each side's CPU no more than lrzsz's):" % (size // MIB, runs))
    pairs = [("sz", "rz"), ("sz", "kivz"), ("kivz", "rz")] if b.kivz else [("sz", "rz")]
    rows = {pair: [] for pair in pairs}
    for _ in range(runs):  # in turn, as in throughput
        for s, r in pairs:
            result = b.run(s, r, size, link=PtyPair())
            rows[(s, r)].append((result.wall, result.sender_cpu, result.receiver_cpu))
    for s, r in pairs:
        wall, sender_cpu, receiver_cpu = (statistics.median(x) for x in zip(*rows[(s, r)]))
        print("  %-22s whole run %6.2f s   CPU: sender %5.2f s, receiver %5.2f s" % (
            label(s, r), wall, sender_cpu, receiver_cpu))


SECTIONS = {"throughput": throughput, "efficiency": efficiency, "memory": memory,
            "small": small, "hit": hit, "buffered": buffered, "door": door, "pty": pty}


def main():
    if len(sys.argv) < 2 or any(name not in SECTIONS for name in sys.argv[2:]):
        sys.exit(__doc__)
    kivz = os.path.abspath(sys.argv[1])
    if not os.access(kivz, os.X_OK):
        print("kivz is not built (%s): lrzsz's figures only" % kivz)
        kivz = None
    if not shutil.which("sz") or not shutil.which("rz"):
        sys.exit("lrzsz (sz, rz) is not installed")
    tmp = tempfile.mkdtemp(prefix="kivz-bench.")
    try:
        b = Bench(kivz, tmp)
        for name in sys.argv[2:] or SECTIONS:
            SECTIONS[name](b)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
