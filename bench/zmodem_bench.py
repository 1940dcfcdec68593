"""Zmodem speed, line efficiency and memory: our engine (kivz) against
lrzsz's sz and rz, and lrzsz against itself for the reference. Every measure
with a target also becomes a row of the bench's summary (bench/table.py).

  whole      Whole runs of 100 MiB (median of 5 over a pipe pair, of 11
             over a pseudo-terminal pair, whose runs spread more) and,
             unless BENCH_LARGE=0, 1 GiB (once) of random data: sz -> rz,
             kivz send -> rz, sz -> kivz receive in turn, with the user +
             system CPU of each side and the spread of the per-run ratios.
             Target: no slower than sz -> rz (kivz send -> rz over the
             pseudo-terminal: within 1.05 x), and no more CPU on our side
             than lrzsz's program in its place.
  paced      Whole-run efficiency (file size / (run time x rate)) over a link
             paced to 9,600, 115,200 and 1,000,000 bytes per second, random
             and text files, kivz send and sz, each to rz. Target: within
             one point of sz.
  memory     Peak memory (VmHWM) of our sender and receiver, 1 MiB and 100 MiB.
  small      1 KiB and 1 MiB, the whole run over a pipe pair and a
             pseudo-terminal, median of 5. Target: 1.5 x sz -> rz + 100 ms.
  hit        One byte hit at wire offset 20,000 on a link paced to 11,520 B/s
             (115,200 bps) with 64 KiB buffers, as telnet or ssh buffer:
             1 MiB to rz, whole run. Target: within 1.1 x sz under the same hit.
  noisy      256 KiB to rz over a line paced to 115,200 B/s whose bits are hit
             at a rate of 1e-6, 1e-5 and 1e-4 (each direction, a byte hit
             carrying one flipped bit, so one byte in 1 / (8 x rate)), kivz send
             against sz, five seeds each: bytes on the wire (both ways) and the
             whole run, medians. Both senders meet the same faults: a seed
             fixes where they fall by byte position on the wire, and every
             seed runs for both; as the two streams differ, the medians over
             the seeds even out where a fault happens to land. Target: no more
             bytes and no more time than sz at 1e-6 and 1e-5; at 1e-4 no more
             time than before the sender's noisy-line policy (NOISY_BEFORE_S).
  buffered   10 MiB to rz over a relay that makes rz's ZRINIT announce an
             8,192-byte buffer (rz has no such option), beside the same
             transfer streaming, over the bare relay and over one paced to
             1,000,000 B/s. Target: within 1.5 x streaming. (sz streams on
             whatever buffer the receiver announces; our sender keeps at
             most the buffer unacknowledged, so over the bare relay one
             round trip per buffer bounds it.)
  door       SZ of a 1 MiB file through the door with rz as the caller's
             program, from the command's CR to the next prompt on the
             caller's screen (pyte), median of 3; kiv is the kiv beside kivz
             (or $KIV). Target: 1.5 x sz -> rz + 100 ms.
             Then 1 KiB SZ and RZ (sz as the caller's program) the same way
             on a socketpair, a pseudo-terminal and a TCP connection of
             127.0.0.1 handed over as a BBS hands it (the accepted socket as
             the door's standard input/output, no option set), median of 5,
             against sz -> rz over the same kind of link. Target: 1.5 x that
             + 10 ms.

Usage: zmodem_bench.py PATH_TO_KIVZ [SECTION ...]   (all sections when none
is named)
"""

import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "zmodem"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from zlink import (TO_RECEIVER, TO_SENDER, ZDATA_HEADERS, ZEOF_HEADERS,  # noqa: E402
                   BufferAnnouncing, Noisy, Paced, PipePair, PtyPair, Relay, SocketPair,
                   TcpPair, random_file, run_pair, text_file)
from table import row, seconds, times  # noqa: E402

KIB = 1024
MIB = 1024 * 1024
GIB = 1024 * MIB
LINE_RATE = 11520
PAIRS = [("sz", "rz"), ("kivz", "rz"), ("sz", "kivz")]


class Bench:
    def __init__(self, kivz, tmp):
        self.kivz, self.tmp = kivz, tmp
        self.src = os.path.join(tmp, "src")
        os.mkdir(self.src)
        self.files = {}

    def file(self, size, kind="random"):
        if (size, kind) not in self.files:
            name = "%s%d.%s" % (kind[0], size, "txt" if kind == "text" else "bin")
            make = text_file if kind == "text" else random_file
            make(os.path.join(self.src, name), size, size)
            self.files[(size, kind)] = name
        return self.files[(size, kind)]

    def sender(self, who, name):
        return [self.kivz, "send", name] if who == "kivz" else ["sz", "-q", name]

    def receiver(self, who):
        return [self.kivz, "receive", "."] if who == "kivz" else ["rz", "-q"]

    def run(self, sender, receiver, size, link=None, timeout=600, memory=False, kind="random"):
        name = self.file(size, kind)
        out = tempfile.mkdtemp(dir=self.tmp)
        try:
            r = run_pair(self.sender(sender, name), self.receiver(receiver),
                         link=link or PipePair(), sender_cwd=self.src, receiver_cwd=out,
                         timeout=timeout, memory=memory, sample=0.002)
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


def size_text(size):
    return "%d GiB" % (size // GIB) if size >= GIB else (
        "%d MiB" % (size // MIB) if size >= MIB else "%d KiB" % (size // KIB))


# Runs of 100 MiB per link: a pseudo-terminal's runs spread more (its data
# passes through the kernel's flush worker, scheduled apart from both sides).
WHOLE_RUNS = {"pipe": 5, "pty": 11}


# The most a whole run may take against sz -> rz: no longer, but for our
# sender over a pseudo-terminal, where lrzsz's 1 KiB blocking writes and our
# non-blocking ones meet the flush worker differently, within 1.05 x.
def whole_target(link_name, pair):
    return 1.05 if link_name == "pty" and pair == ("kivz", "rz") else 1.0


def whole(b):
    sizes = [(100 * MIB, None)]
    if os.environ.get("BENCH_LARGE", "1") != "0":
        sizes.append((GIB, 1))
    print("Whole runs of random files, CPU = user + system seconds of each side:")
    pairs = PAIRS if b.kivz else PAIRS[:1]
    for size, runs_given in sizes:
        for link_name, link in (("pipe", PipePair), ("pty", PtyPair)):
            runs = runs_given or WHOLE_RUNS[link_name]
            results = {pair: [] for pair in pairs}
            for _ in range(runs):  # in turn, so that a busy moment does not hit one pair only
                for s, r in pairs:
                    results[(s, r)].append(b.run(s, r, size, link=link(), timeout=1800))
            med = {}
            for pair in pairs:
                wall, s_cpu, r_cpu = (statistics.median(getattr(x, f) for x in results[pair])
                                      for f in ("wall", "sender_cpu", "receiver_cpu"))
                med[pair] = (wall, s_cpu, r_cpu)
                # Each run against the sz -> rz run beside it: how far a busy moment moves it.
                ratios = sorted(x.wall / ref.wall for x, ref in zip(results[pair],
                                                                    results[("sz", "rz")]))
                print("  %-7s %-4s %-22s whole run %7.2f s %7.1f MiB/s   CPU sender %6.2f s"
                      "  receiver %6.2f s   runs %d, ratio per run %.2f-%.2f" % (
                          size_text(size), link_name, label(*pair), wall, size / wall / MIB,
                          s_cpu, r_cpu, runs, ratios[0], ratios[-1]))
            where = "%s %s" % (size_text(size), link_name)
            ref_wall, ref_s_cpu, ref_r_cpu = med[("sz", "rz")]
            for pair, ours, ref_cpu, side in ((("kivz", "rz"), 1, ref_s_cpu, "kivz send"),
                                              (("sz", "kivz"), 2, ref_r_cpu, "kivz receive")):
                if pair not in med:
                    continue
                wall, cpu = med[pair][0], med[pair][ours]
                target = whole_target(link_name, pair)
                row("%s, %s, whole run, median of %d" % (where, label(*pair), runs),
                    seconds(wall), seconds(ref_wall), times(wall / ref_wall),
                    "<= %.2f x" % target, wall <= target * ref_wall)
                row("%s, %s CPU (user+sys) vs %s" % (where, side, "sz" if ours == 1 else "rz"),
                    seconds(cpu), seconds(ref_cpu), times(cpu / max(ref_cpu, 1e-9)),
                    "<= 1.00 x", cpu <= ref_cpu)


# Rate in bytes per second -> file size, so that each run takes 10 s or so.
PACED = ((9600, 96 * KIB), (115200, 1 * MIB), (1000000, 8 * MIB))


def paced(b):
    print("Paced links, whole-run efficiency = size / (run time x rate), to rz:")
    senders = ("kivz", "sz") if b.kivz else ("sz",)
    for rate, size in PACED:
        for kind in ("random", "text"):
            eff = {}
            for s in senders:
                link = Paced(rate, watch={"zdata": ZDATA_HEADERS, "zeof": ZEOF_HEADERS})
                r = b.run(s, "rz", size, link=link, timeout=size / rate * 4 + 30, kind=kind)
                eff[s] = 100 * size / (r.wall * rate)
                data = size / (r.marks["zeof"][1] - r.marks["zdata"][0]) / rate * 100
                print("  %9s B/s %-6s %-8s %-22s whole run %6.2f s = %5.1f%%   data phase %5.1f%%"
                      "   (wire %d bytes)" % ("{:,}".format(rate), kind, size_text(size),
                                              label(s, "rz"), r.wall, eff[s], data,
                                              r.to_receiver))
            if "kivz" in eff:
                gap = eff["kivz"] - eff["sz"]
                row("paced %s B/s, %s %s, kivz send -> rz, efficiency" % (
                    "{:,}".format(rate), kind, size_text(size)), "%.1f%%" % eff["kivz"],
                    "%.1f%%" % eff["sz"], "%+.1f pt" % gap, ">= -1.0 pt", gap >= -1.0)


def memory(b):
    if not b.kivz:
        return
    print("Peak memory (VmHWM, sampled every 2 ms), over a pipe pair:")
    for size in (MIB, 100 * MIB):
        send = b.run("kivz", "rz", size, memory=True).sender_hwm_kb
        receive = b.run("sz", "kivz", size, memory=True).receiver_hwm_kb
        print("  %7s file: kivz send %6d kB   kivz receive %6d kB" % (size_text(size), send,
                                                                      receive))


def quick_enough(measure, ours, ref):
    """A row for a short transfer: within 1.5 x lrzsz's plus 100 ms."""
    row(measure, seconds(ours), seconds(ref), times(ours / ref), "<= 1.5 x + 100 ms",
        ours <= 1.5 * ref + 0.1)


def small(b, runs=5):
    print("Small transfers, whole run, median of %d (target: 1.5 x sz -> rz + 100 ms):" % runs)
    pairs = PAIRS if b.kivz else PAIRS[:1]
    print("  %-6s %-5s" % ("size", "link") + "".join("%20s" % label(s, r) for s, r in pairs))
    for size in (KIB, MIB):
        for name, link in (("pipe", PipePair), ("pty", PtyPair)):
            walls = {}
            for _ in range(runs):
                for s, r in pairs:
                    walls.setdefault((s, r), []).append(b.run(s, r, size, link=link()).wall)
            med = {pair: statistics.median(w) for pair, w in walls.items()}
            cells = "".join("%18.3f s" % med[pair] for pair in pairs)
            print("  %-6s %-5s%s   target %.3f s" % (size_text(size), name, cells,
                                                    1.5 * med[("sz", "rz")] + 0.1))
            for pair in pairs[1:]:
                quick_enough("%s %s, %s, whole run" % (size_text(size), name, label(*pair)),
                             med[pair], med[("sz", "rz")])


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
    walls = {}
    for s in ("sz", "kivz") if b.kivz else ("sz",):
        link = OneHit(20000, rate=LINE_RATE, buffer=64 * KIB)
        r = b.run(s, "rz", MIB, link=link, timeout=600)
        walls[s] = r.wall
        print("  %-22s whole run %6.1f s   (wire %d bytes to the receiver, %d back)" % (
            label(s, "rz"), r.wall, r.to_receiver, r.to_sender))
    if "kivz" in walls:
        ratio = walls["kivz"] / walls["sz"]
        row("1 MiB to rz, one byte hit at 20,000, 11,520 B/s", seconds(walls["kivz"]),
            seconds(walls["sz"]), times(ratio), "<= 1.10 x", ratio <= 1.1)

class NoisyLine(Noisy):
    """A paced line hit in both directions at one byte in `every`: the data
    direction from `seed`, the answers from a seed of their own."""

    def __init__(self, every, seed, **kwargs):
        super().__init__(direction=TO_RECEIVER, every=every, seed=seed, **kwargs)
        self.back = Noisy(direction=TO_SENDER, every=every, seed=seed + 1000)

    def alter(self, direction, data, offset):
        if direction == TO_SENDER:
            return self.back.alter(direction, data, offset)
        return super().alter(direction, data, offset)


# 115,200 bytes a second, the rate of the figures that showed our sender's
# overhead (256 KiB in 4.3 s for sz at 1e-5; at 11,520 B/s the file alone
# takes 23 s).
NOISY_RATE = 115200
NOISY_SIZE = 256 * KIB
NOISY_SEEDS = (1, 2, 3, 4, 5)
NOISY_BERS = (1e-6, 1e-5, 1e-4)
# kivz send's median whole run at 1e-4 on this bench before the sender held
# back what it queues and chose its block length from the run between
# faults (sz took 104.6 s in the same run): that rate must not get slower.
NOISY_BEFORE_S = 48.29


def noisy(b):
    print("%s to rz over a line paced to %s B/s with bit errors both ways, median of %d seeds"
          " (the same seeds for both senders):" % (size_text(NOISY_SIZE),
                                                    "{:,}".format(NOISY_RATE), len(NOISY_SEEDS)))
    senders = ("sz", "kivz") if b.kivz else ("sz",)
    b.file(NOISY_SIZE)

    def run(ber, seed, sender):
        link = NoisyLine(int(1 / (8 * ber)), seed, rate=NOISY_RATE)
        r = b.run(sender, "rz", NOISY_SIZE, link=link, timeout=300)
        return seed, sender, r, link.faults + link.back.faults

    for ber in NOISY_BERS:
        # Every seed and sender at once: the runs are bound by the paced line,
        # and both senders share whatever load the machine has.
        jobs = [(ber, seed, s) for seed in NOISY_SEEDS for s in senders]
        with ThreadPoolExecutor(len(jobs)) as pool:
            runs = list(pool.map(lambda job: run(*job), jobs))
        wire, wall = {s: [] for s in senders}, {s: [] for s in senders}
        for seed, s, r, faults in runs:
            wire[s].append(r.to_receiver + r.to_sender)
            wall[s].append(r.wall)
            print("  BER %.0e seed %d %-12s whole run %6.2f s   wire %8d bytes   %4d faults" % (
                ber, seed, label(s, "rz"), r.wall, r.to_receiver + r.to_sender, faults))
        med = {s: (statistics.median(wire[s]), statistics.median(wall[s])) for s in senders}
        for s in senders:
            print("  BER %.0e %-19s median %6.2f s   wire %8d bytes" % (
                ber, label(s, "rz"), med[s][1], med[s][0]))
        if "kivz" not in med:
            continue
        (ours_b, ours_s), (ref_b, ref_s) = med["kivz"], med["sz"]
        where = "noisy %.0e, %s B/s, %s, kivz send -> rz" % (ber, "{:,}".format(NOISY_RATE),
                                                             size_text(NOISY_SIZE))
        judged = ber < 1e-4
        row(where + ", wire bytes", "%d" % ours_b, "%d" % ref_b, times(ours_b / ref_b),
            "<= 1.00 x" if judged else "", ours_b <= ref_b if judged else None)
        if judged:
            row(where + ", whole run", seconds(ours_s), seconds(ref_s), times(ours_s / ref_s),
                "<= 1.00 x", ours_s <= ref_s)
        else:
            row(where + ", whole run", seconds(ours_s), seconds(ref_s), times(ours_s / ref_s),
                "<= %.2f s (before)" % NOISY_BEFORE_S, ours_s <= NOISY_BEFORE_S)

def buffered(b, size=10 * MIB):
    print("%d MiB to rz announcing an 8,192-byte buffer (a relay rewrites its ZRINIT), socket"
          " relay; target: within 1.5 x the streaming transfer:" % (size // MIB))
    ratios = {}
    for s in ("sz", "kivz") if b.kivz else ("sz",):
        stream = b.run(s, "rz", size, link=Relay(buffer=64 * KIB), timeout=1200).wall
        link = BufferAnnouncing(8192, buffer=64 * KIB)
        limited = b.run(s, "rz", size, link=link, timeout=1200).wall
        ratios[s] = limited / stream
        print("  %-22s streaming %7.2f s   8 KiB buffer %7.2f s (%d ZRINIT rewritten)   %.2f x" % (
            label(s, "rz"), stream, limited, link.rewritten, limited / stream))
    if "kivz" in ratios:
        # Here the ratio is each program's own: 8 KiB buffer over streaming.
        row("10 MiB to rz with an 8,192-byte buffer, over own streaming",
            times(ratios["kivz"]), times(ratios["sz"]), times(ratios["kivz"]), "<= 1.50 x",
            ratios["kivz"] <= 1.5)
        rate = 1000000
        stream = b.run("kivz", "rz", size, link=Paced(rate, buffer=64 * KIB), timeout=120).wall
        link = BufferAnnouncing(8192, rate=rate, buffer=64 * KIB)
        limited = b.run("kivz", "rz", size, link=link, timeout=120).wall
        ratio = limited / stream
        print("  %-22s paced to %s B/s: streaming %7.2f s   8 KiB buffer %7.2f s   %.2f x" % (
            label("kivz", "rz"), "{:,}".format(rate), stream, limited, ratio))
        row("10 MiB at 1,000,000 B/s to rz with an 8,192-byte buffer, over streaming",
            times(ratio), "", times(ratio), "<= 1.50 x", ratio <= 1.5)


def door(b, runs=3, small_runs=5):
    kiv = os.environ.get("KIV") or os.path.join(os.path.dirname(b.kivz or ""), "kiv")
    if not os.access(kiv, os.X_OK):
        print("Through the door: kiv is not built (%s)" % kiv)
        return
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from callerline import CallerLine, CallerOnTerminal, TcpCallerLine
    from doordir import DOOR_SYS, DoorDirectory

    def until(caller, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while not predicate() and time.monotonic() < deadline:
            caller.pump(0.001)
        return predicate()

    def prompts(caller):
        return caller.raw.count(b"\\>\x1b[0m")

    def session(caller, work):
        d = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        c = caller([kiv], cwd=d.path)
        out = tempfile.mkdtemp(dir=b.tmp)
        try:
            if not until(c, lambda: prompts(c) > 0):
                sys.exit("the door showed no prompt:\n" + c.text())
            took = work(c, d.path, out)
            c.type("exit\r")
            c.wait_exit()
            return took
        finally:
            c.close()
            d.remove()
            shutil.rmtree(out, ignore_errors=True)

    def exact(got_dir, size):
        got = os.listdir(got_dir)
        return len(got) == 1 and filecmp.cmp(os.path.join(got_dir, got[0]),
                                             os.path.join(b.src, b.file(size)), shallow=False)

    def download(size, caller=CallerLine):
        """SZ: from the command's CR to the next prompt, rz as the caller's program."""
        def work(c, door_path, out):
            shutil.copy(os.path.join(b.src, b.file(size)), os.path.join(door_path, "users", "1"))
            before = prompts(c)
            start = time.monotonic()
            c.type("sz %s\r" % b.file(size))
            until(c, lambda: b"rz\r" in c.raw)
            fd = c.fileno()
            subprocess.run(["rz", "-q"], cwd=out, stdin=fd, stdout=fd,
                           stderr=subprocess.DEVNULL, timeout=120, check=True)
            if not until(c, lambda: prompts(c) > before):
                sys.exit("no prompt after the download:\n" + c.text())
            took = time.monotonic() - start
            if not exact(out, size):
                sys.exit("the download through the door is not byte-exact")
            return took
        return session(caller, work)

    def upload(size, caller=CallerLine):
        """RZ: from the command's CR to the next prompt, sz as the caller's program."""
        def work(c, door_path, out):
            c.type("cdup\r")  # uploads go to the caller's UPLOADS directory only
            if not until(c, lambda: prompts(c) > 1):
                sys.exit("no UPLOADS prompt:\n" + c.text())
            before, zrinits = prompts(c), c.raw.count(b"\x18B01")
            start = time.monotonic()
            c.type("rz\r")
            until(c, lambda: c.raw.count(b"\x18B01") > zrinits)
            fd = c.fileno()
            subprocess.run(["sz", "-q", b.file(size)], cwd=b.src, stdin=fd, stdout=fd,
                           stderr=subprocess.DEVNULL, timeout=120, check=True)
            if not until(c, lambda: prompts(c) > before):
                sys.exit("no prompt after the upload:\n" + c.text())
            took = time.monotonic() - start
            if not exact(os.path.join(door_path, "users", "1", "uploads"), size):
                sys.exit("the upload through the door is not byte-exact")
            return took
        return session(caller, work)

    print("Through the door (%s): SZ, command to prompt, rz as the caller's program,"
          " median of %d:" % (kiv, runs))
    door_s = statistics.median(download(MIB) for _ in range(runs))
    ref = statistics.median(b.run("sz", "rz", MIB).wall for _ in range(runs))
    print("  1 MiB  door %6.3f s   sz -> rz %6.3f s   target %.3f s" % (door_s, ref,
                                                                       1.5 * ref + 0.1))
    quick_enough("1 MiB SZ through the door, command to prompt", door_s, ref)

    # 1 KiB each way on the links a BBS hands a door: a socketpair, a
    # pseudo-terminal (the door on its slave, the caller's program on the
    # master) and a TCP connection of 127.0.0.1 handed over as it was
    # accepted (no option set, no telnet layer), against sz -> rz on the same
    # kind of link. Taken in turn, so that a busy moment does not hit one side.
    print("1 KiB through the door, command to prompt, median of %d (target 1.5 x sz -> rz"
          " + 10 ms):" % small_runs)
    links = (("a socketpair", CallerLine, SocketPair), ("a pty", CallerOnTerminal, PtyPair),
             ("a handed-over TCP socket", TcpCallerLine, TcpPair))
    for where, caller, link in links:
        walls = {"SZ": [], "RZ": [], "ref": []}
        for _ in range(small_runs):
            walls["SZ"].append(download(KIB, caller))
            walls["RZ"].append(upload(KIB, caller))
            walls["ref"].append(b.run("sz", "rz", KIB, link=link()).wall)
        ref = statistics.median(walls["ref"])
        for command in ("SZ", "RZ"):
            door_s = statistics.median(walls[command])
            print("  %s on %-26s door %6.3f s   sz -> rz %6.3f s   target %.3f s" % (
                command, where, door_s, ref, 1.5 * ref + 0.01))
            row("1 KiB %s through the door on %s, command to prompt" % (command, where),
                seconds(door_s), seconds(ref), times(door_s / ref), "<= 1.5 x + 10 ms",
                door_s <= 1.5 * ref + 0.01)


SECTIONS = {"door": door, "small": small, "whole": whole, "paced": paced, "hit": hit,
            "noisy": noisy, "buffered": buffered, "memory": memory}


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
