"""The Zmodem programs a caller's terminal runs when the door starts a
transfer, as the end-to-end tests run them on the caller's end of the line:
lrzsz's rz and sz, and the npm libraries that web terminals and desktop
terminal programs embed (zmodem.js, zmodem-ts, zmodem2), each through its
peer program in tests/zmodem/zmodemjs (installed by `make zmodemjs`)."""

import dataclasses
import os
import shutil
import subprocess

PEER_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "zmodem", "zmodemjs"))
NODE = shutil.which("node")


@dataclasses.dataclass(frozen=True)
class CallerProgram:
    name: str
    receiver: tuple  # argv before the receiver's options
    sender: tuple    # argv before the names to send
    library: str = None  # the npm package, None for lrzsz
    can_skip: bool = True  # its receiver can skip an offer (rz does, by default)
    # Whether it watches the line for the door's first frame (a ZRQINIT, a
    # ZRINIT) before it says anything, as a web terminal's library does: then
    # it runs before the caller types the command. rz, sz and zmodem2's
    # receiver speak first, so they start once the door has.
    receiver_waits: bool = False
    sender_waits: bool = False

    def installed(self):
        if self.library is None:
            return bool(shutil.which("rz") and shutil.which("sz"))
        return bool(NODE) and os.path.isdir(os.path.join(PEER_DIR, "node_modules",
                                                         self.library))

    def receive(self, *options):
        """argv of the receiver into the current folder."""
        return [*self.receiver, *options, *([] if self.library is None else ["."])]

    def send(self, *names):
        return [*self.sender, *names]


def _npm(library, program, **kwargs):
    script = os.path.join(PEER_DIR, program)
    return CallerProgram(library, (NODE, script, "receive"), (NODE, script, "send"),
                         library=library, sender_waits=True, **kwargs)


LRZSZ = CallerProgram("lrzsz", ("rz", "-q"), ("sz", "-q"))
ZMODEMJS = _npm("zmodem.js", "peer.js", receiver_waits=True)
ZMODEMTS = _npm("zmodem-ts", "peer_zmodem_ts.js", receiver_waits=True)
# zmodem2 takes no ZSKIP and its receiver cannot skip; it sends no dates.
ZMODEM2 = _npm("zmodem2", "peer_zmodem2.js", can_skip=False)
PROGRAMS = (LRZSZ, ZMODEMJS, ZMODEMTS, ZMODEM2)
NPM = (ZMODEMJS, ZMODEMTS, ZMODEM2)


def start_on_line(caller, argv, cwd, timeout=60):
    """Starts argv on the caller's end of the line; an npm peer gives up
    after `timeout` seconds."""
    fd = caller.fileno()
    env = dict(os.environ, PEER_TIMEOUT=str(timeout))
    return subprocess.Popen(argv, cwd=cwd, stdin=fd, stdout=fd, stderr=subprocess.PIPE,
                            env=env)


def wait_on_line(peer, timeout=60):
    """Waits for a program start_on_line started: (exit code, None once
    killed after the time limit; what it said)."""
    try:
        _, said = peer.communicate(timeout=timeout + 5)
    except subprocess.TimeoutExpired:
        peer.kill()
        _, said = peer.communicate()
        return None, said.decode("latin-1", "replace")
    return peer.returncode, said.decode("latin-1", "replace")
