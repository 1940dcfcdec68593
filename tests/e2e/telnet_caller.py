"""The caller's side of a telnet connection, as a telnet terminal program
speaks it: IAC decoding and encoding, answers to option negotiation, and a
relay that puts a Zmodem program (lrzsz's sz or rz) on the decoded stream,
as a terminal program does when a transfer starts."""

import re
import select
import socket
import subprocess
import threading
import time

from ptyscreen import ScreenReader

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3
CR, NUL = 13, 0


class TelnetTerminal:
    """The telnet protocol of a terminal program, on bytes only. It lets the
    far side echo, suppress go-ahead and send binary, and itself agrees to
    binary and suppressed go-ahead; every other option is refused. An option
    is answered only when its state changes, so there is no negotiation loop."""

    ACCEPT_THEIRS = {BINARY, ECHO, SGA}  # WILL x answered with DO x
    ACCEPT_OURS = {BINARY, SGA}          # DO x answered with WILL x

    def __init__(self):
        self.theirs = set()  # options the far side has on (it WILL)
        self.ours = set()    # options we have on (we WILL)
        self.negotiations = []  # (command, option) as received
        self._state = "data"
        self._command = None
        self._cr = False

    def decode(self, data):
        """(the data bytes, the answers to send back) of a received chunk."""
        out, answers = bytearray(), bytearray()
        for b in data:
            state = self._state
            if state == "data":
                if b == IAC:
                    self._state = "iac"
                elif self._cr and b == NUL and BINARY not in self.theirs:
                    self._cr = False  # CR NUL is a bare CR
                else:
                    self._cr = b == CR
                    out.append(b)
            elif state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self._cr = False
                    self._state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self._command, self._state = b, "option"
                elif b == SB:
                    self._state = "sb"
                else:
                    self._state = "data"  # NOP, GA and the like carry nothing
            elif state == "option":
                self.negotiations.append((self._command, b))
                answers += self._answer(self._command, b)
                self._state = "data"
            elif state == "sb":
                self._state = "sb-iac" if b == IAC else "sb"
            elif state == "sb-iac":
                self._state = "data" if b == SE else "sb"
        return bytes(out), bytes(answers)

    def _answer(self, command, option):
        if command == WILL:
            return self._switch(self.theirs, option, option in self.ACCEPT_THEIRS, DO, DONT)
        if command == WONT:
            return self._switch(self.theirs, option, False, DO, DONT)
        if command == DO:
            return self._switch(self.ours, option, option in self.ACCEPT_OURS, WILL, WONT)
        return self._switch(self.ours, option, False, WILL, WONT)

    @staticmethod
    def _switch(options, option, on, yes, no):
        """Answers only a change of state: a request for the state the
        option is in already has been answered before."""
        if on == (option in options):
            return b""
        if on:
            options.add(option)
            return bytes([IAC, yes, option])
        options.discard(option)
        return bytes([IAC, no, option])

    def encode(self, data):
        """Data as sent on the wire: 0xFF doubled, and outside binary mode
        every CR followed by NUL (CR LF would reach the door as a CR alone)."""
        out = bytearray()
        binary = BINARY in self.ours
        for b in data:
            out.append(b)
            if b == IAC:
                out.append(IAC)
            elif b == CR and not binary:
                out.append(NUL)
        return bytes(out)


class TelnetCaller(ScreenReader):
    """A telnet terminal on the caller's side of the door: what the door sends
    is decoded and fed to pyte; what the caller types is encoded."""

    def __init__(self, port, host="127.0.0.1", columns=80, rows=25, timeout=10,
                 terminal=None):
        self.start_screen(columns, rows)
        self.telnet = terminal or TelnetTerminal()
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(None)
        self._send_lock = threading.Lock()
        self.relayed = b""   # what the door sent to the last Zmodem peer
        self._raw_mark = 0   # len(self.raw) when that peer ended

    def _send(self, wire):
        with self._send_lock:
            self.sock.sendall(wire)

    def read_some(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return b""
        try:
            wire = self.sock.recv(65536)
        except OSError:
            return b""
        data, answers = self.telnet.decode(wire)
        if answers:
            self._send(answers)
        return data

    def read_until_closed(self, timeout=10.0):
        """Everything the far side sends until it hangs up (decoded)."""
        deadline = time.monotonic() + timeout
        got = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.sock], [], [], deadline - time.monotonic())
            if not ready:
                break
            wire = self.sock.recv(65536)
            if not wire:
                return got, True
            data, _ = self.telnet.decode(wire)
            got += data
            self.stream.feed(data)
        return got, False

    def write(self, data):
        self._send(self.telnet.encode(data))

    def run_peer(self, argv, cwd, timeout=60):
        """Runs a Zmodem program with its standard input/output relayed to the
        door through the telnet layer; (exit code, its standard error)."""
        mine, theirs = socket.socketpair()
        peer = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                stderr=subprocess.PIPE)
        theirs.close()
        stop = threading.Event()
        relayed = bytearray()

        def door_to_peer():
            while not stop.is_set():
                data = self.read_some(0.05)
                if data:
                    relayed.extend(data)
                    try:
                        mine.sendall(data)
                    except OSError:
                        return

        def peer_to_door():
            # Until the peer's end closes, so that its last bytes (sz's "OO",
            # rz's last answer) reach the door after it has ended.
            while True:
                ready, _, _ = select.select([mine], [], [], 0.05)
                if ready:
                    try:
                        data = mine.recv(65536)
                    except ConnectionResetError:  # it ended with the door's bytes unread
                        return
                    if not data:
                        return
                    self.write(data)

        to_peer = threading.Thread(target=door_to_peer, daemon=True)
        to_door = threading.Thread(target=peer_to_door, daemon=True)
        to_peer.start()
        to_door.start()
        try:
            _, stderr = peer.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            peer.kill()
            _, stderr = peer.communicate()
            stderr += f"\n(no end after {timeout} s)".encode()
        to_door.join(5)
        stop.set()
        to_peer.join()
        mine.close()
        self.relayed, self._raw_mark = bytes(relayed), len(self.raw)
        return peer.returncode, stderr.decode("latin-1", "replace")

    def after_transfer(self):
        """What the door sent after the last transfer's ZFIN: the relay may
        have passed the start of it to the peer before the peer ended."""
        # ZFIN as a hex header or a binary one (CRC-16 or CRC-32).
        zfins = list(re.finditer(rb"\x18B08|\x18[AC]\x08", self.relayed))
        tail = self.relayed[zfins[-1].start():] if zfins else b""
        return tail + self.raw[self._raw_mark:]

    def close(self):
        self.sock.close()
