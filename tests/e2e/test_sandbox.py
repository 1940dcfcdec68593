"""The kernel confines a running session: kiv-probe (kiv with a PROBE
command, built for the tests only) tries from inside a session at the
prompt to read another caller's file, the door's own settings and
/etc/passwd, and to connect to a TCP port that listens; each try is
refused, and the session goes on serving DIR, HELP, a download and EXIT.
SANDBOX OFF in kiv.cfg lets every try through, which shows the probe would
see it. kivz-probe does the same before its transfer, which still goes
across.

Usage: test_sandbox.py PATH_TO_KIV_PROBE PATH_TO_KIVZ_PROBE
"""

import ctypes
import os
import platform
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callerline import CallerLine, CallerWithSysop, ErrorOutputKept, download_with_rz  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory, config_bytes, user_bytes  # noqa: E402

KIV_PROBE = KIVZ_PROBE = None
SKIPPED = 77


def kernel_confines():
    """Whether this kernel has Landlock with TCP rules (ABI 4), asked the
    way the door asks: a kernel without it runs the door less confined."""
    probe = subprocess.run([KIVZ_PROBE, "receive", tempfile.gettempdir()],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60)
    return b"kivz: Sandbox:" not in probe.stderr


def hide_landlock():
    """In the child before exec: a kernel without Landlock as far as the
    program can tell, its first Landlock call failing with ENOSYS (a
    seccomp filter of four instructions, x86-64's call number)."""
    ld_nr, jeq, ret = 0x20, 0x15, 0x06
    errno_enosys, allow = 0x00050000 | 38, 0x7FFF0000
    code = b"".join(struct.pack("HBBI", *op) for op in (
        (ld_nr, 0, 0, 0), (jeq, 0, 1, 444), (ret, 0, 0, errno_enosys), (ret, 0, 0, allow)))
    program_code = ctypes.create_string_buffer(code)
    program = struct.pack("HxxxxxxP", 4, ctypes.addressof(program_code))
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    if libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0 or \
            libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.c_char_p(program), 0, 0) != 0:
        os._exit(99)


class CallerWithoutLandlock(ErrorOutputKept, CallerLine):
    """kiv on a socketpair, standard error kept, on a kernel without Landlock."""

    def __init__(self, argv, cwd):
        self.start_screen(80, 25)
        mine, theirs = socket.socketpair()
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=theirs, stdout=theirs,
                                        stderr=self.keep_error_output(), start_new_session=True,
                                        preexec_fn=hide_landlock)
        theirs.close()
        self.sock = mine


class Listener:
    """A TCP port on the loopback address that counts who connects."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.sock.setblocking(False)
        self.address = "127.0.0.1:%d" % self.sock.getsockname()[1]

    def connections(self):
        count = 0
        while True:
            try:
                conn, _ = self.sock.accept()
            except BlockingIOError:
                return count
            conn.close()
            count += 1

    def close(self):
        self.sock.close()


class ProbeEnvironment(unittest.TestCase):
    def probe_targets(self, paths):
        listener = Listener()
        self.addCleanup(listener.close)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["KIV_PROBE_READ"] = ":".join(paths)
        os.environ["KIV_PROBE_CONNECT"] = listener.address
        return listener

    def probe_lines(self, text):
        return [line.strip() for line in text.splitlines() if line.startswith("probe ")]


class SessionSandbox(ProbeEnvironment):
    def door_with_another_caller(self, sandbox_line):
        config = ["FOSSIL", "BBSTYPE DOORSYS"] + ([sandbox_line] if sandbox_line else [])
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, config)
        self.addCleanup(door.remove)
        door.write("kiv.dat", config_bytes(next_id=1))
        door.write("kivuser.dat", user_bytes("ANN OTHER", 2))
        os.makedirs(os.path.join(door.path, "users", "2"))
        door.write(os.path.join("users", "2", "letter.txt"), b"for Ann only\r\n")
        return door

    def start(self, door):
        paths = [os.path.join(door.path, "users", "2", "letter.txt"),
                 os.path.join(door.path, "kivuser.dat"), "/etc/passwd"]
        listener = self.probe_targets(paths)
        caller = CallerWithSysop([KIV_PROBE], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text("1\\>", timeout=15), caller.text())
        caller.type("probe\r")
        self.assertTrue(caller.wait_for(lambda c: len(self.probe_lines(c.text())) == 4),
                        caller.text())
        return caller, listener, self.probe_lines(caller.text())

    def test_a_confined_session_is_refused_and_goes_on_serving(self):
        if not kernel_confines():
            self.skipTest("the kernel has no Landlock with TCP rules")
        door = self.door_with_another_caller(None)
        caller, listener, lines = self.start(door)
        for line in lines:
            self.assertIn(": refused (", line)
        self.assertIn("probe read /etc/passwd: refused (Permission denied)", lines)
        self.assertEqual(listener.connections(), 0)
        # The start-up report on the sysop's screen says what holds.
        self.assertIn(b"Sandbox: Landlock ABI", caller.sysop.raw)
        self.assertIn(b"seccomp", caller.sysop.raw)

        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        caller.type("help dir\r")
        self.assertTrue(caller.wait_for_text("DIR [/P] [/W]"), caller.text())
        if shutil.which("rz"):
            prompts = caller.raw.count(b"\\>")
            download_with_rz(self, caller, door.path, "report.bin", os.urandom(200_000))
            # Typed before the prompt is back, EXIT would be the transfer's tail.
            self.assertTrue(caller.wait_for(lambda c: c.raw.count(b"\\>") > prompts),
                            caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0, caller.text())
        # kiv.log, open from before the sandbox, is still written.
        log = door.read("kiv.log").decode("latin-1")
        self.assertIn("Exited    : ", log)
        # The monitor's socket was removed at the end, from outside the tree.
        self.assertEqual(os.listdir(os.path.join(door.path, "run")), [])

    def test_a_kernel_without_landlock_confines_less_and_says_so(self):
        """The session serves; only the system-call filter holds, and
        standard error names what was missing at the end."""
        if platform.machine() != "x86_64":
            self.skipTest("the stand-in for an older kernel knows x86-64's calls only")
        door = self.door_with_another_caller(None)
        listener = self.probe_targets(["/etc/passwd"])
        caller = CallerWithoutLandlock([KIV_PROBE], cwd=door.path)
        self.addCleanup(caller.close)
        self.assertTrue(caller.wait_for_text("1\\>", timeout=15), caller.text())
        caller.type("probe\r")
        self.assertTrue(caller.wait_for(lambda c: len(self.probe_lines(c.text())) == 2),
                        caller.text())
        self.assertEqual(self.probe_lines(caller.text()),
                         ["probe read /etc/passwd: opened",
                          "probe connect %s: refused (Operation not permitted)" % listener.address])
        caller.type("dir\r")
        self.assertTrue(caller.wait_for_text("UPLOADS"), caller.text())
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0, caller.text())
        self.assertIn("kiv: Sandbox: no Landlock in this kernel, seccomp\n", caller.error_output())
        self.assertEqual(listener.connections(), 0)

    def test_sandbox_off_lets_every_try_through(self):
        door = self.door_with_another_caller("SANDBOX OFF")
        caller, listener, lines = self.start(door)
        self.assertEqual([line.rsplit(": ", 1)[1] for line in lines],
                         ["opened", "opened", "opened", "connected"], lines)
        self.assertEqual(listener.connections(), 1)
        self.assertNotIn(b"Sandbox:", caller.sysop.raw)
        caller.type("exit\r")
        self.assertEqual(caller.wait_exit(), 0)


class TransferSandbox(ProbeEnvironment):
    """kivz-probe against lrzsz over a socketpair, both ways."""

    def run_pair(self, kivz_args, peer_argv, peer_cwd):
        ours, theirs = socket.socketpair()
        with ours, theirs:
            kivz = subprocess.Popen([KIVZ_PROBE] + kivz_args, stdin=ours, stdout=ours,
                                    stderr=subprocess.PIPE)
            peer = subprocess.run(peer_argv, cwd=peer_cwd, stdin=theirs, stdout=theirs,
                                  stderr=subprocess.DEVNULL, timeout=60)
            ours.close()
            theirs.close()
            _, err = kivz.communicate(timeout=60)
        return kivz.returncode, peer.returncode, err.decode("latin-1")

    def test_kivz_is_confined_to_its_files(self):
        if not shutil.which("sz") or not shutil.which("rz"):
            self.skipTest("lrzsz is not installed")
        confined = kernel_confines()
        for direction in ("receive", "send"):
            for sandbox in (True, False):
                with self.subTest(direction=direction, sandbox=sandbox):
                    if sandbox and not confined:
                        self.skipTest("the kernel has no Landlock with TCP rules")
                    work = tempfile.mkdtemp(prefix="kive2e.kivz.")
                    self.addCleanup(shutil.rmtree, work, True)
                    inbox, outbox = os.path.join(work, "in"), os.path.join(work, "out")
                    os.mkdir(inbox)
                    os.mkdir(outbox)
                    payload = os.urandom(100_000)
                    with open(os.path.join(outbox, "data.bin"), "wb") as f:
                        f.write(payload)
                    # Beside both folders, not in either.
                    with open(os.path.join(work, "beside.txt"), "w") as f:
                        f.write("not kivz's\n")
                    listener = self.probe_targets([os.path.join(work, "beside.txt"),
                                                   "/etc/passwd"])
                    options = [] if sandbox else ["--no-sandbox"]
                    if direction == "receive":
                        args = options + ["receive", inbox]
                        peer, peer_cwd, arrived = ["sz", "-q", "data.bin"], outbox, inbox
                    else:
                        args = options + ["send", os.path.join(outbox, "data.bin")]
                        peer, peer_cwd, arrived = ["rz", "-q"], inbox, inbox
                    code, peer_code, err = self.run_pair(args, peer, peer_cwd)
                    self.assertEqual((code, peer_code), (0, 0), err)
                    names = os.listdir(arrived)
                    self.assertEqual(len(names), 1, names)
                    with open(os.path.join(arrived, names[0]), "rb") as f:
                        self.assertTrue(f.read() == payload, "data.bin arrived changed")
                    outcomes = [line.rsplit(": ", 1)[1].split(" ")[0]
                                for line in self.probe_lines(err)]
                    expected = "refused" if sandbox else None
                    self.assertEqual(outcomes, [expected or "opened"] * 2 +
                                     [expected or "connected"], err)
                    self.assertEqual(listener.connections(), 0 if sandbox else 1)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: test_sandbox.py PATH_TO_KIV_PROBE PATH_TO_KIVZ_PROBE")
    KIVZ_PROBE = os.path.abspath(sys.argv.pop())
    KIV_PROBE = os.path.abspath(sys.argv.pop())
    unittest.main(verbosity=2)
