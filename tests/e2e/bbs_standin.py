"""A BBS as today's Linux packages run a socket door: it listens on the
loopback address, takes one caller's TCP connection, writes DOOR32.SYS (comm
type 2, the socket's descriptor number) and starts the door with that
descriptor inherited. When the door ends, the caller is back at the BBS: the
stand-in greets them on the same socket and hangs up."""

import os
import socket
import subprocess
import threading

BACK_AT_THE_BBS = b"\r\nback at the BBS\r\n"


def door32_lines(handle, name="Joe Caller", alias="joe", minutes=45, emulation=1, node=1):
    return ["2", str(handle), "38400", "KIV Stand-in BBS 1.0", "7", name, alias, "100",
            str(minutes), str(emulation), str(node)]


class BbsStandIn:
    """Serves one call in a thread: accept, door32.sys into door_dir, kiv
    (argv) with the caller's socket inherited, the BBS's line, hang-up."""

    def __init__(self, argv, door_dir, drop_name="door32.sys", door32=door32_lines):
        self.argv, self.door_dir = argv, door_dir
        self.drop_name, self.door32 = drop_name, door32
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.door = None
        self.exit_code = None
        self.stderr = b""
        self.failure = None
        self.caller_gone = None  # why the BBS could not greet the caller again
        self.caller = None  # the BBS's socket of the call, shared with the door
        self.no_delay_back = None  # TCP_NODELAY as the door gave the socket back
        self.closing = threading.Event()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            caller = self._accept()
            if caller is None:
                return
            self.caller = caller
            with caller:
                self._run_door(caller)
                self.no_delay_back = self.no_delay()
                self._back_at_the_bbs(caller)
        except Exception as e:  # reported by wait(), not lost in the thread
            self.failure = e
        finally:
            self.done.set()

    def no_delay(self):
        """Whether the call's socket sends without Nagle's delay: an option of
        the socket, so what the door set on its descriptor shows here."""
        return bool(self.caller.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY))

    def _back_at_the_bbs(self, caller):
        """The BBS's menu again, unless the caller has hung up meanwhile."""
        try:
            caller.sendall(BACK_AT_THE_BBS)
            caller.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError, OSError) as e:
            self.caller_gone = e

    def _accept(self):
        """The caller's connection; None once close() gives up waiting."""
        self.listener.settimeout(0.1)
        while not self.closing.is_set():
            try:
                caller, _ = self.listener.accept()
            except socket.timeout:
                continue
            caller.setblocking(True)
            return caller
        return None

    def _run_door(self, caller):
        fd = caller.fileno()
        lines = self.door32(fd)
        with open(os.path.join(self.door_dir, self.drop_name), "wb") as f:
            f.write("".join(line + "\r\n" for line in lines).encode("latin-1"))
        # Detached as a BBS runs its doors: no controlling terminal, so the
        # sysop's screen stays in memory.
        self.door = subprocess.Popen(self.argv, cwd=self.door_dir, pass_fds=[fd],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
        _, self.stderr = self.door.communicate()
        self.exit_code = self.door.returncode

    def wait(self, timeout):
        """The door's exit code once the call is over; None while it is not."""
        if not self.done.wait(timeout):
            return None
        if self.failure is not None:
            raise AssertionError(f"the BBS stand-in failed: {self.failure!r}")
        return self.exit_code

    def report(self):
        """The door's state, for a failure message."""
        if self.failure is not None:
            return f"the BBS stand-in failed: {self.failure!r}"
        if self.door is None:
            return "the door has not started"
        code = self.door.poll()
        if code is None:
            return "the door is running"
        self.done.wait(1)
        return f"the door ended with {code}: {self.stderr.decode('latin-1', 'replace')}"

    def close(self):
        self.closing.set()
        if self.door is not None and self.door.poll() is None:
            self.door.kill()
        self.thread.join(5)
        self.listener.close()
