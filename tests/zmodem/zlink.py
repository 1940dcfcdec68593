"""Connects two Zmodem programs over a chosen link and measures the run.

    result = run_pair(sender_argv, receiver_argv, link=Paced(11520),
                      sender_cwd=src, receiver_cwd=dst, timeout=60)

Links:
  SocketPair()  one socketpair, each program on one end (stdin = stdout = its end)
  TcpPair()     one TCP connection on 127.0.0.1, the sender on the accepted end
                (as a BBS hands its caller's socket over), no socket option set
  PipePair()    two pipes, sender's stdout -> receiver's stdin and back
  PtyPair()     a pseudo-terminal in raw mode, the sender on the master, the
                receiver on the slave
  Paced(rate)   a relay that forwards at most `rate` bytes per second in each
                direction, as a modem line of rate * 10 bits per second would
  Coalescing(hold)  a relay that holds what arrives in each direction for
                `hold` seconds and then forwards it in one write
  Noisy(...)    a relay that flips bits of, or drops, bytes at a set rate in one
                direction and passes the other one clean
  BufferAnnouncing(length)  a relay that makes the receiver's ZRINIT announce a
                buffer of that many bytes, and keeps what went to the receiver
  EatsControls(passes)  a relay that drops raw control bytes both ways, but
                ZDLE and those in passes
  AnswersTogether(length)  a BufferAnnouncing relay that holds what the
                receiver sends until a whole burst is there (the line has been
                quiet for a moment) and forwards it in one write, so that
                answers the receiver wrote one after the other arrive together
  Telnet(...)   a relay that plays the caller's telnet terminal in front of a
                door that speaks telnet on its socket (kivz --telnet)

The relays sit in this process (one thread per direction) between two
socketpairs with small buffers, so that little is in flight, as on a serial
line. A relay can also hang up (close both ends) or inject bytes (CANs) once a
direction has carried a given number of bytes, it notes when chosen patterns
(a ZDATA header, a ZEOF header) first and last passed, and with record=True it
keeps everything that passed each way (`recorded`, for `count_headers`).

Every run is bounded by its timeout; both programs are killed at the end.
"""

import binascii
import dataclasses
import os
import pty
import random
import re
import select
import socket
import subprocess
import tempfile
import threading
import time
import tty

TO_RECEIVER = "to_receiver"
TO_SENDER = "to_sender"

ZDLE = b"\x18"
# Headers as they pass on the line: binary with CRC-16 ('A') or CRC-32 ('C'),
# or hex ('B' and two hex digits). ZDATA is type 10, ZEOF type 11.
ZDATA_HEADERS = (ZDLE + b"A\x0a", ZDLE + b"C\x0a", ZDLE + b"B0a")
ZEOF_HEADERS = (ZDLE + b"A\x0b", ZDLE + b"C\x0b", ZDLE + b"B0b")
CANCEL = b"\x18" * 10 + b"\x08" * 10  # ten CANs, then backspaces over them
ZFIN, ZEOF = 8, 11


def count_headers(data, frame_type):
    """The headers of frame_type in what passed one way: binary with CRC-16 or
    CRC-32, or hex (none of these can occur inside escaped data)."""
    kinds = (ZDLE + b"A" + bytes([frame_type]), ZDLE + b"C" + bytes([frame_type]),
             ZDLE + b"B%02x" % frame_type)
    return sum(data.count(b"*" + kind) for kind in kinds)


@dataclasses.dataclass
class Result:
    sender_rc: int          # exit codes; None when the program had to be killed
    receiver_rc: int
    wall: float             # seconds from start until both had ended
    to_receiver: int        # bytes moved each way (see run_pair)
    to_sender: int
    timed_out: bool
    sender_err: str         # what each program wrote to stderr
    receiver_err: str
    sender_hwm_kb: int = 0  # peak resident memory (VmHWM), sampled
    receiver_hwm_kb: int = 0
    sender_end: float = None  # when each program ended, seconds from start
    receiver_end: float = None
    sender_cpu: float = None  # user + system CPU seconds of each program that ended
    receiver_cpu: float = None
    # Relay: pattern name, "hangup", "inject" or "stall" -> (first, last) time it passed
    # or happened, seconds from start.
    marks: dict = dataclasses.field(default_factory=dict)
    growth: tuple = (None, None)  # see run_pair
    # Relay: what passed, for a failure's report (see Relay.transcript).
    transcript: list = dataclasses.field(default_factory=list)

    def ok(self):
        return self.sender_rc == 0 and self.receiver_rc == 0 and not self.timed_out

    def said(self):
        text = ("sender rc=%s receiver rc=%s%s\n--- sender said:\n%s\n--- receiver said:\n%s"
                % (self.sender_rc, self.receiver_rc, " (timed out)" if self.timed_out else "",
                   self.sender_err[-1500:], self.receiver_err[-1500:]))
        if self.transcript:
            text += "\n--- on the line (last %d pieces):\n" % min(len(self.transcript), 60)
            text += "\n".join(self.transcript[-60:])
        return text


class _Direct:
    """A link without a relay: the programs' descriptors are joined directly."""

    relayed = False

    def open(self):
        raise NotImplementedError

    def start(self, clock):
        pass

    def stop(self):
        pass


class SocketPair(_Direct):
    def open(self):
        a, b = socket.socketpair()
        s, r = a.detach(), b.detach()
        return (s, s), (r, r), [s, r]


class TcpPair(SocketPair):
    def open(self):
        with socket.create_server(("127.0.0.1", 0)) as listener:
            client = socket.create_connection(listener.getsockname())
            accepted, _ = listener.accept()
        s, r = accepted.detach(), client.detach()
        return (s, s), (r, r), [s, r]


class PipePair(_Direct):
    def open(self):
        to_r_read, to_r_write = os.pipe()
        to_s_read, to_s_write = os.pipe()
        fds = [to_r_read, to_r_write, to_s_read, to_s_write]
        return (to_s_read, to_r_write), (to_r_read, to_s_write), fds


class PtyPair(_Direct):
    def open(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        return (master, master), (slave, slave), [master, slave]


class Relay:
    """Forwards both directions between two socketpairs.

    rate: bytes per second per direction (None: as fast as it goes).
    events: (direction, after_bytes, action) with action "hangup",
    ("inject", target_direction, data), ("inject", target_direction, data,
    "mute") or ("stall", seconds): once `direction` has carried after_bytes,
    the action happens; forwarding stops at exactly that byte until it has.
    "mute" drops what the peer sends in the target direction afterwards, as
    when the peer's program has ended after its CANs and the line stays up.
    A stall holds that direction for the seconds given (nothing is lost: what
    the peer sends meanwhile waits in the buffers, then comes in a burst), as
    a line that pauses.
    watch: {name: patterns} whose first and last passing times are noted.
    """

    relayed = True
    chunk = 4096
    slack = 0.01

    def __init__(self, rate=None, events=(), watch=None, buffer=16384, record=False):
        self.rate = rate
        self.events = sorted(events, key=lambda e: e[1])
        self.watch = watch or {}
        self.buffer = buffer
        self.recorded = {TO_RECEIVER: bytearray(), TO_SENDER: bytearray()} if record else None
        self.moved = {TO_RECEIVER: 0, TO_SENDER: 0}
        self.marks = {}
        self.transcript = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._injected = {TO_RECEIVER: [], TO_SENDER: []}
        self._muted = set()
        self._threads = []

    def open(self):
        def pair():
            a, b = socket.socketpair()
            for s in (a, b):
                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.buffer)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.buffer)
            return a, b

        s_prog, self.s_end = pair()
        r_prog, self.r_end = pair()
        s, r = s_prog.detach(), r_prog.detach()
        return (s, s), (r, r), [s, r]

    def start(self, clock):
        self.clock = clock
        for direction, src, dst in ((TO_RECEIVER, self.s_end, self.r_end),
                                    (TO_SENDER, self.r_end, self.s_end)):
            t = threading.Thread(target=self._forward, args=(direction, src, dst), daemon=True)
            t.start()
            self._threads.append(t)

    def stop(self):
        self._stopping.set()
        self._hang_up(note=False)
        for t in self._threads:
            t.join(5)
        for s in (self.s_end, self.r_end):
            s.close()

    # Faults: a subclass changes what passes in one direction.
    def alter(self, direction, data, offset):
        return data

    # A subclass that holds bytes back gives them here, once the direction
    # has been quiet for a look (50 ms).
    def release(self, direction):
        return b""

    def _hang_up(self, note=True):
        with self._lock:
            if note:
                self._mark("hangup")
            for s in (self.s_end, self.r_end):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _next_event(self, direction):
        for event in self.events:
            if event[0] == direction and not event[3:]:
                return event
        return None

    def _run_event(self, event):
        self.events[self.events.index(event)] = event + ("done",)
        action = event[2]
        if action == "hangup":
            self._hang_up()
        elif action[0] == "stall":
            with self._lock:
                self._mark("stall")
            self._stopping.wait(action[1])
            with self._lock:
                self._mark("stall")
        else:
            _, target, data, *mute = action
            with self._lock:
                self._mark("inject")
                self._injected[target].append(data)
                if mute:
                    self._muted.add(target)

    def _log(self, direction, offset, data, out):
        # The back channel whole (a few headers); of the data direction the
        # short pieces (headers, the offer) and the start of every piece
        # that was altered.
        if direction == TO_RECEIVER and len(data) > 128 and out == data:
            return
        if out == data:
            text = repr(data[:72])
        else:
            hit = next((i for i, (a, b) in enumerate(zip(data, out)) if a != b), len(out))
            at = max(0, hit - 8)
            text = "first hit at %d: %r became %r" % (offset + hit, data[at:hit + 24],
                                                       out[at:hit + 24])
        with self._lock:
            self.transcript.append("%7.3f %s at %d, %d bytes: %s" % (
                self.clock(), "to receiver" if direction == TO_RECEIVER else "to sender",
                offset, len(data), text))

    def _mark(self, name):
        now = self.clock()
        first, _ = self.marks.get(name, (now, now))
        self.marks[name] = (first, now)

    def _note(self, tail, data):
        window = tail + data
        for name, patterns in self.watch.items():
            if any(p in window for p in patterns):
                self._mark(name)

    def _forward(self, direction, src, dst):
        offset = 0                           # bytes of this direction read so far
        wire = {"free_at": 0.0, "tail": b""}  # paced wire and pattern state
        while not self._stopping.is_set():
            with self._lock:
                extra = b"".join(self._injected[direction])
                self._injected[direction].clear()
            if extra:
                if not self._deliver(dst, extra, wire):
                    return
                continue
            event = self._next_event(direction)
            want = self.chunk
            if event is not None:
                want = min(want, event[1] - self.moved[direction])
                if want <= 0:
                    self._run_event(event)
                    continue
            data = self._read(src, want)
            if data is None:
                held = self.release(direction)
                if held:
                    if self.recorded is not None:
                        self.recorded[direction] += held
                    self._log(direction, offset, held, held)
                    if not self._deliver(dst, held, wire):
                        return
                continue
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)  # the other end sees the end too
                except OSError:
                    pass
                return
            self.moved[direction] += len(data)
            if direction in self._muted:
                continue
            out = self.alter(direction, data, offset)
            if self.recorded is not None:
                self.recorded[direction] += out
            if out:
                self._log(direction, offset, data, out)
            offset += len(data)
            if not self._deliver(dst, out, wire):
                return

    def _read(self, src, want):
        """Up to `want` bytes that src has; b"" at its end, None when nothing
        came within 50 ms."""
        ready, _, _ = select.select([src], [], [], 0.05)
        if not ready:
            return None
        try:
            return src.recv(want)
        except OSError:
            return b""

    def _deliver(self, dst, data, wire):
        # Paced: a wire that carries one byte every 1/rate s, in slices of a
        # few ms, each sent when the wire is free, on an absolute schedule so
        # that sleeping late never slows the line down (a wire idle for less
        # than `slack` s is taken as busy). Patterns are noted
        # per slice, so their times are those of the wire.
        piece = max(1, self.rate // 400) if self.rate else max(1, len(data))
        for i in range(0, len(data), piece):
            part = data[i:i + piece]
            if self.rate:
                now = time.monotonic()
                if wire["free_at"] > now:
                    time.sleep(wire["free_at"] - now)
                elif wire["free_at"] < now - self.slack:
                    wire["free_at"] = now  # the wire was idle
                wire["free_at"] += len(part) / self.rate
            if not self._send(dst, part):
                return False
            if self.watch:
                self._note(wire["tail"], part)
                wire["tail"] = (wire["tail"] + part)[-4:]
        return True

    @staticmethod
    def _send(dst, data):
        try:
            dst.sendall(data)
            return True
        except OSError:
            return False


class Paced(Relay):
    def __init__(self, rate=11520, **kwargs):
        super().__init__(rate=rate, **kwargs)


class Coalescing(Relay):
    """Delivers each direction in bursts: from the first byte that arrives it
    holds what comes for `hold` seconds, then forwards it all in one write, so
    that answers sent one after the other (a ZACK, then a ZRINIT) reach the
    program in one read, as over a link that buffers (a web socket, a modem
    with a send delay). Given a rate as well, each burst is paced in slices
    and so no longer arrives in one write."""

    chunk = 1 << 20

    def __init__(self, hold=0.05, **kwargs):
        super().__init__(**kwargs)
        self.hold = hold
        self._closed = set()  # the ends that closed during a burst

    def _read(self, src, want):
        if src in self._closed:
            return b""
        burst = super()._read(src, want)
        if not burst:
            return burst
        until = time.monotonic() + self.hold
        while len(burst) < want and (left := until - time.monotonic()) > 0:
            ready, _, _ = select.select([src], [], [], left)
            if not ready:
                break
            try:
                more = src.recv(want - len(burst))
            except OSError:
                more = b""
            if not more:
                self._closed.add(src)  # the end follows this burst
                break
            burst += more
        return burst


class Noisy(Relay):
    """Flips one bit of ("flip") or drops ("drop") bytes in one direction, on
    average one byte in `every`, at positions drawn from a fixed seed. The
    first `clean` bytes of that direction pass untouched (the handshake)."""

    def __init__(self, direction=TO_RECEIVER, fault="flip", every=20000, seed=1, clean=0,
                 **kwargs):
        super().__init__(**kwargs)
        assert fault in ("flip", "drop")
        self.direction, self.fault = direction, fault
        self.rng = random.Random(seed)
        self.every = every
        self.next_fault = clean + self._gap()
        self.faults = 0

    def _gap(self):
        return 1 + int(self.rng.expovariate(1.0 / self.every))

    def alter(self, direction, data, offset):
        if direction != self.direction or self.next_fault >= offset + len(data):
            return data
        out = bytearray(data)
        dropped = 0
        while self.next_fault < offset + len(data):
            i = self.next_fault - offset - dropped
            if self.fault == "flip":
                out[i] ^= 1 << self.rng.randrange(8)
            else:
                del out[i]
                dropped += 1
            self.faults += 1
            self.next_fault += self._gap()
        return bytes(out)


class EatsControls(Relay):
    """Drops raw control bytes (0x00 to 0x1F) both ways, as some serial lines
    under software flow control and some telnet gateways do: all but ZDLE,
    without which no Zmodem frame passes, and those in `passes` (a text
    session needs CR, LF, BS and ESC). `eaten` counts what was dropped."""

    def __init__(self, passes=b"", **kwargs):
        super().__init__(**kwargs)
        kept = set(passes) | {0x18}
        self.dropped = bytes(b for b in range(0x20) if b not in kept)
        self.eaten = 0

    def alter(self, direction, data, offset):
        out = data.translate(None, self.dropped)
        with self._lock:
            self.eaten += len(data) - len(out)
        return out


class BufferAnnouncing(Relay):
    """Rewrites the receiver's hex ZRINIT on its way to the sender so that it
    announces a buffer of `length` bytes (rz has no option for it); what
    passes to the receiver is kept in `wire`."""

    ZRINIT = re.compile(rb"\*\*\x18B01([0-9a-f]{8})[0-9a-f]{4}")

    def __init__(self, length, **kwargs):
        super().__init__(**kwargs)
        self.length, self.rewritten, self.wire = length, 0, bytearray()

    def _rewrite(self, match):
        # ZP0 and ZP1 are the buffer's length, low byte first; ZF1 and ZF0 stay.
        header = bytes([1]) + self.length.to_bytes(2, "little") + bytes.fromhex(
            match.group(1).decode())[2:]
        self.rewritten += 1
        check = binascii.crc_hqx(header, 0).to_bytes(2, "big")
        return b"**\x18B" + (header + check).hex().encode()

    def alter(self, direction, data, offset):
        if direction == TO_RECEIVER:
            self.wire += data
            return data
        return self.ZRINIT.sub(self._rewrite, data)


class AnswersTogether(BufferAnnouncing):
    """A BufferAnnouncing relay that holds the receiver's bytes until a whole
    burst is there (nothing more for `quiet` seconds), then forwards it in one
    write: answers the receiver wrote one after the other (a ZACK, then its
    ZRINIT) reach the sender in one read. `bursts` keeps each burst
    forwarded."""

    def __init__(self, length, quiet=0.3, **kwargs):
        super().__init__(length, **kwargs)
        self.quiet = quiet
        self.held, self.held_at, self.bursts = bytearray(), 0.0, []

    def alter(self, direction, data, offset):
        data = super().alter(direction, data, offset)
        if direction == TO_RECEIVER:
            return data
        self.held += data
        self.held_at = time.monotonic()
        return b""

    def release(self, direction):
        if direction == TO_RECEIVER or not self.held:
            return b""
        if time.monotonic() - self.held_at < self.quiet:
            return b""
        burst, self.held = bytes(self.held), bytearray()
        self.bursts.append(burst)
        return burst


class TelnetTerminal:
    """The caller's telnet terminal's codec, in front of a door that speaks
    telnet itself. decode() takes what the door sent and gives the data and
    the answers to send back: IAC IAC is 0xFF, commands are taken out and
    each request answered once, and outside BINARY CR NUL is CR. encode()
    doubles 0xFF and, outside BINARY, sends a lone CR as CR NUL. With
    binary=False the terminal refuses BINARY both ways, as a plain NVT."""

    IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
    BINARY = 0

    def __init__(self, binary=True):
        self.binary = binary
        self.state = "data"
        self.verb = 0
        self.answered = set()
        self.commands = 0  # negotiation commands the door sent

    def encode(self, data):
        out = bytearray()
        for i, b in enumerate(data):
            out.append(b)
            if b == self.IAC:
                out.append(b)
            elif b == 13 and not self.binary and (i + 1 == len(data) or data[i + 1] != 10):
                out.append(0)
        return bytes(out)

    def decode(self, data):
        out, replies = bytearray(), bytearray()
        for b in data:
            if self.state == "data":
                if b == self.IAC:
                    self.state = "iac"
                else:
                    out.append(b)
                    if b == 13 and not self.binary:
                        self.state = "cr"
            elif self.state == "cr":
                self.state = "data"
                if b == self.IAC:
                    self.state = "iac"
                elif b != 0:
                    out.append(b)
            elif self.state == "iac":
                self.state = "data"
                if b == self.IAC:
                    out.append(b)
                elif b == self.SB:
                    self.state = "sb"
                elif b >= self.WILL:
                    self.verb, self.state = b, "option"
            elif self.state == "option":
                self.state = "data"
                replies += self._answer(self.verb, b)
            elif self.state == "sb":
                if b == self.IAC:
                    self.state = "sb-iac"
            else:  # sb-iac
                self.state = "data" if b == self.SE else "sb"
        return bytes(out), bytes(replies)

    def _answer(self, verb, option):
        self.commands += 1
        if verb in (self.WONT, self.DONT) or (verb, option) in self.answered:
            return b""
        self.answered.add((verb, option))
        agree = self.binary or option != self.BINARY
        reply = {self.WILL: self.DO if agree else self.DONT,
                 self.DO: self.WILL if agree else self.WONT}[verb]
        return bytes([self.IAC, reply, option])


class Telnet(Relay):
    """A relay with the caller's telnet terminal (TelnetTerminal) in it: the
    program on `door_side` ("sender" or "receiver") is the door."""

    def __init__(self, door_side="sender", binary=True, **kwargs):
        super().__init__(**kwargs)
        self.from_door = TO_RECEIVER if door_side == "sender" else TO_SENDER
        self.to_door = TO_SENDER if door_side == "sender" else TO_RECEIVER
        self.terminal = TelnetTerminal(binary)

    def alter(self, direction, data, offset):
        if direction != self.from_door:
            return self.terminal.encode(data)
        out, replies = self.terminal.decode(data)
        if replies:
            with self._lock:
                self._injected[self.to_door].append(replies)
        return out


def _read_hwm(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _wchar(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _reap(process):
    """Reaps an ended program: its exit code (as Popen gives it) and the user
    and system CPU seconds it used."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_utime + usage.ru_stime


def _file_sizes(directory):
    sizes = 0
    with os.scandir(directory) as it:
        for entry in it:
            if entry.is_file(follow_symlinks=False):
                sizes += entry.stat().st_size
    return sizes


def run_pair(sender_argv, receiver_argv, link=None, sender_cwd=None, receiver_cwd=None,
             timeout=60.0, memory=False, sample=0.01, growth=None):
    """Runs the two programs over the link until both have ended or the time
    is up, then kills whatever still runs.

    Bytes moved: counted by the relay on a relayed link; on a direct link the
    sender's line output is what it wrote (wchar) less its stderr, and the
    receiver's is what it wrote less its stderr and less the growth of the
    files in its directory (pipes and pseudo-terminals; None on a socketpair,
    whose send() calls the kernel does not count).
    memory: sample each program's VmHWM every `sample` seconds (a high-water
    mark, so the last sample before the end holds the peak up to then).
    growth: a size; the files in the receiver's directory are sampled every
    `sample` seconds, and the result's growth is (first sample with data,
    first sample with `growth` bytes), seconds from start.
    """
    link = link or SocketPair()
    (s_in, s_out), (r_in, r_out), fds = link.open()
    sender_cwd = sender_cwd or os.getcwd()
    receiver_cwd = receiver_cwd or os.getcwd()
    received_before = 0 if link.relayed else _file_sizes(receiver_cwd)
    errs = [tempfile.TemporaryFile(), tempfile.TemporaryFile()]
    procs = []
    start = time.monotonic()
    try:
        procs.append(subprocess.Popen(receiver_argv, cwd=receiver_cwd, stdin=r_in, stdout=r_out,
                                      stderr=errs[1], start_new_session=True))
        procs.append(subprocess.Popen(sender_argv, cwd=sender_cwd, stdin=s_in, stdout=s_out,
                                      stderr=errs[0], start_new_session=True))
    finally:
        for fd in fds:
            os.close(fd)
    receiver, sender = procs
    link.start(lambda: time.monotonic() - start)

    deadline = start + timeout
    hwm = {sender.pid: 0, receiver.pid: 0}
    wchar = {sender.pid: 0, receiver.pid: 0}
    rcs, ends, cpu = {}, {}, {}
    grew = [None, None]
    timed_out = False
    while len(rcs) < 2:
        if growth is not None and grew[1] is None:
            received = _file_sizes(receiver_cwd) - received_before
            now = time.monotonic() - start
            if received > 0 and grew[0] is None:
                grew[0] = now
            if received >= growth:
                grew[1] = now
        for p in procs:
            if p.pid in rcs:
                continue
            if memory:
                hwm[p.pid] = max(hwm[p.pid], _read_hwm(p.pid))
            # Wait without reaping, so the ended program's counters can be read.
            info = os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            if info is not None:
                wchar[p.pid] = _wchar(p.pid)
                rcs[p.pid], cpu[p.pid] = _reap(p)
                ends[p.pid] = time.monotonic() - start
        if len(rcs) == 2:
            break
        if time.monotonic() > deadline:
            timed_out = True
            break
        time.sleep(sample)
    wall = time.monotonic() - start
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()
    link.stop()

    said = []
    for f in errs:
        f.seek(0)
        said.append(f.read())
        f.close()
    if link.relayed:
        to_receiver, to_sender = link.moved[TO_RECEIVER], link.moved[TO_SENDER]
    elif isinstance(link, SocketPair):
        to_receiver = to_sender = None  # send() on a socket is not in wchar
    else:
        to_receiver = wchar[sender.pid] - len(said[0])
        to_sender = (wchar[receiver.pid] - len(said[1])
                     - (_file_sizes(receiver_cwd) - received_before))
    return Result(
        sender_rc=rcs.get(sender.pid), receiver_rc=rcs.get(receiver.pid), wall=wall,
        to_receiver=to_receiver, to_sender=to_sender, timed_out=timed_out,
        sender_err=said[0].decode("latin-1"), receiver_err=said[1].decode("latin-1"),
        sender_hwm_kb=hwm[sender.pid], receiver_hwm_kb=hwm[receiver.pid],
        sender_end=ends.get(sender.pid), receiver_end=ends.get(receiver.pid),
        sender_cpu=cpu.get(sender.pid), receiver_cpu=cpu.get(receiver.pid),
        marks=dict(getattr(link, "marks", {})), growth=tuple(grew),
        transcript=list(getattr(link, "transcript", [])))


def random_file(path, size, seed):
    """Writes `size` random bytes (every byte value, a fixed seed) to path."""
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n
    return path


def text_file(path, size, seed):
    """Writes `size` bytes of plain text (words from a small vocabulary in
    lines of CR LF, a fixed seed) to path: a file with no control
    characters for Zmodem to escape but the line ends."""
    words = ("the door sysop caller file line modem transfer screen node time "
             "board message upload download prompt menu").split()
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left:
            lines = []
            for _ in range(1000):
                count = rng.randrange(6, 14)
                lines.append(" ".join(rng.choice(words) for _ in range(count)) + "\r\n")
            block = "".join(lines).encode("ascii")[:left]
            f.write(block)
            left -= len(block)
    return path
