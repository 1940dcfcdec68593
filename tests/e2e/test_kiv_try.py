"""kiv-try as a sysop meets it: started with a port, it lays out its door
directory, warns that it has no passwords, and serves telnet callers, netkit's
telnet client in tmux among them, from the name question to kiv's prompt and
back. What a caller types as a name reaches the drop file cut down to safe
characters; callers at once get nodes of their own; only loopback listens
unless another address is asked for; a SIGTERM ends the calls in progress;
and --inetd serves a caller under systemd's socket activation.

Usage: test_kiv_try.py PATH_TO_KIV (exits 77, skipped, without telnet-ssl or
tmux)."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doordir import ROOT, dos_lines  # noqa: E402
from kiv_try_process import KivTryProcess, SocketActivated  # noqa: E402
from peers import run_tests  # noqa: E402
from telnet_caller import TelnetCaller  # noqa: E402
from tmuxpane import TmuxPane  # noqa: E402

KIV = None
KIV_TRY = os.path.join(ROOT, "scripts", "kiv-try")
NAME_QUESTION = "Your name: "
WARNING = "no passwords: whoever reaches the port calls in under any name they type"


def drop_lines(folder):
    with open(os.path.join(folder, "DOOR32.SYS"), "rb") as f:
        return f.read().decode("latin-1").split("\r\n")


class KivTry(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="kive2e.try.")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.door = os.path.join(self.top, "Door")  # laid out by kiv-try

    def start(self, *args):
        server = KivTryProcess(["/usr/bin/python3", KIV_TRY, "--port", "0", "--door", self.door,
                                "--kiv", KIV] + list(args), cwd=self.top)
        self.addCleanup(server.close)
        return server

    def call(self, server, host="127.0.0.1"):
        caller = TelnetCaller(server.port, host=host)
        self.addCleanup(caller.close)
        return caller

    def log(self):
        with open(os.path.join(self.door, "kiv.log"), "rb") as f:
            return f.read().decode("latin-1")

    def log_on(self, caller, name):
        self.assertTrue(caller.wait_for_text(NAME_QUESTION), caller.text())
        caller.type(name + "\r")
        self.assertTrue(caller.wait_for_text("\\>", timeout=15), caller.text())

    def leave(self, caller):
        caller.type("exit\r")
        said, closed = caller.read_until_closed(15)
        self.assertTrue(closed, caller.text())
        self.assertIn(b"Thanks for trying KIV. Goodbye.", said)

    def test_a_netkit_telnet_caller_reaches_the_prompt_and_back(self):
        server = self.start()
        self.assertIn("kiv-try: " + WARNING, server.output())
        self.assertIn("A demonstration, not a BBS.", server.output())
        for name in ("kiv.dat", "kiv.cfg", "help.txt", "kivT.cfg"):
            self.assertTrue(os.path.exists(os.path.join(self.door, name)), name)

        pane = TmuxPane(["telnet-ssl", "127.0.0.1", str(server.port)])
        self.addCleanup(pane.close)
        self.assertTrue(pane.wait_for_text(NAME_QUESTION.rstrip()), pane.text())
        self.assertIn("There are no passwords here", pane.text())
        pane.type("Joe Tester")
        pane.enter()
        self.assertTrue(pane.wait_for_text("1\\>", timeout=15), pane.text() + server.output())
        self.assertIn('Type "?" for help', pane.text())
        pane.type("dir")
        pane.enter()
        self.assertTrue(pane.wait_for_text("Volume in drive BBS is KIV"), pane.text())
        pane.type("exit")
        pane.enter()
        self.assertTrue(pane.wait_for_text("Connection closed by foreign host"), pane.text())
        self.assertIn("Thanks for trying KIV. Goodbye.", pane.text())
        self.assertIsNotNone(pane.wait_end(), pane.text())

        self.assertTrue(server.wait_for_line(r"node 1: Joe Tester left \(kiv exit code 0\)"),
                        server.output())
        self.assertIn("User Name : JOE TESTER", self.log())
        self.assertIn("Exited", self.log())
        # Comm type 2 on a descriptor of its own: 0 would be kiv's standard input.
        comm_type, handle = drop_lines(os.path.join(self.door, "try", "node1"))[:2]
        self.assertEqual(comm_type, "2")
        self.assertGreater(int(handle), 2)

    def test_a_typed_name_reaches_the_drop_file_cut_to_safe_characters(self):
        server = self.start()
        cases = [
            ("Mary O'Neil-Smith Jr.", "Mary O'Neil-Smith Jr."),
            # Neither a shell nor a path: the characters that would matter there go.
            ("Eve $(touch planted); `id` | ../etc", "Eve touch planted id ..etc"),
            ("\x1b[31mRed\x07 \x7fAl", "31mRedAl"),  # DEL erases the blank before it
            ("Zoë   Ångström", "Zo ngstrm"),
            ("A" * 40, "A" * 30),
        ]
        for typed, stored in cases:
            with self.subTest(typed=typed):
                caller = self.call(server)
                self.log_on(caller, typed)
                node = drop_lines(os.path.join(self.door, "try", "node1"))
                self.assertEqual(node[5:7], [stored, stored])
                self.leave(caller)
        for folder in (self.top, self.door):  # where kiv-try and kiv run
            self.assertNotIn("planted", os.listdir(folder))

    def test_a_caller_who_gives_no_name_is_let_go_without_a_session(self):
        server = self.start()
        # Three answers with nothing of a name in them.
        caller = self.call(server)
        for asked, answer in enumerate(("", "!!! ***", "\x1b\x1b"), start=1):
            self.assertTrue(caller.wait_for(
                lambda s: s.raw.count(NAME_QUESTION.encode()) == asked), caller.text())
            caller.type(answer + "\r")
        said, closed = caller.read_until_closed(10)
        self.assertTrue(closed)
        heard = caller.raw + said
        self.assertEqual(heard.count(b"A name of letters and digits, please."), 3)
        self.assertEqual(heard.count(NAME_QUESTION.encode()), 3)
        self.assertTrue(heard.endswith(b"Goodbye.\r\n"), heard)
        # Hanging up at the question.
        caller = self.call(server)
        self.assertTrue(caller.wait_for_text(NAME_QUESTION), caller.text())
        caller.close()
        self.assertFalse(os.path.exists(os.path.join(self.door, "kivuser.dat")))
        self.assertIsNone(server.wait_for_line("calls from", timeout=1), server.output())

    def test_callers_at_once_take_nodes_of_their_own(self):
        server = self.start()
        first, second = self.call(server), self.call(server)
        self.log_on(first, "Ann First")
        self.log_on(second, "Bob Second")
        for node in (1, 2):
            self.assertEqual(drop_lines(os.path.join(self.door, "try", "node%d" % node))[10],
                             str(node))
            self.assertTrue(os.path.exists(os.path.join(self.door, "run", "node%d.sock" % node)))
        self.leave(first)
        third = self.call(server)  # node 1 is free again
        self.log_on(third, "Cy Third")
        self.assertEqual(drop_lines(os.path.join(self.door, "try", "node1"))[5], "Cy Third")
        self.leave(second)
        self.leave(third)

    def test_a_sysop_door_keeps_its_own_files(self):
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), self.door], check=True)
        kiv_cfg = dos_lines(["FOSSIL", "BBSTYPE DOORSYS"])  # the sysop's BBS set-up
        kiv_t_cfg = dos_lines(["FOSSIL", "BBSTYPE DOOR32", "MAXTIME 5"])  # edited
        for name, data in (("kiv.cfg", kiv_cfg), ("kivT.cfg", kiv_t_cfg)):
            with open(os.path.join(self.door, name), "wb") as f:
                f.write(data)
        server = self.start()
        self.assertNotIn("laid out", server.output())
        caller = self.call(server)
        self.log_on(caller, "Dee Sysop")
        self.leave(caller)
        for name, data in (("kiv.cfg", kiv_cfg), ("kivT.cfg", kiv_t_cfg)):
            with open(os.path.join(self.door, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_help_warns_and_version_is_the_doors(self):
        def answer(switch):
            return subprocess.run(["/usr/bin/python3", KIV_TRY, "--kiv", KIV, switch],
                                  capture_output=True, text=True, check=True).stdout
        self.assertIn(" ".join(WARNING.split()), " ".join(answer("--help").split()))
        version = subprocess.run([KIV, "--version"], capture_output=True, text=True).stdout
        self.assertEqual(answer("--version"), "kiv-try " + version.split()[1] + "\n")
        self.assertFalse(os.path.exists(self.door))

    def test_only_loopback_listens_unless_another_address_is_asked_for(self):
        server = self.start()
        self.assertEqual(server.address, "127.0.0.1")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", server.port), timeout=5).close()

        everywhere = self.start("--address", "0.0.0.0")
        self.assertIsNotNone(
            everywhere.wait_for_line("warning: 0.0.0.0 is reachable from other machines"),
            everywhere.output())
        caller = self.call(everywhere, host="127.0.0.2")
        self.assertTrue(caller.wait_for_text(NAME_QUESTION), caller.text())

    def test_sigterm_ends_the_calls_in_progress(self):
        server = self.start()
        caller = self.call(server)
        self.log_on(caller, "Sam Stopped")
        self.assertEqual(server.stop(), 0, server.output())
        _, closed = caller.read_until_closed(10)
        self.assertTrue(closed)
        self.assertIn("User Name : SAM STOPPED", self.log())
        self.assertFalse(os.path.exists(os.path.join(self.door, "run", "node1.sock")))

    @unittest.skipUnless(shutil.which("systemd-socket-activate"), "needs systemd-socket-activate")
    def test_inetd_serves_each_caller_of_a_socket_unit(self):
        # As kiv-try.socket (Accept=yes) starts kiv-try@.service for each call.
        unit = SocketActivated(["/usr/bin/python3", KIV_TRY, "--inetd", "--door", self.door,
                                "--kiv", KIV], os.path.join(self.top, "journal"))
        self.addCleanup(unit.close)
        for name in ("Una Inetd", "Vic Inetd"):
            caller = TelnetCaller(unit.port)
            self.addCleanup(caller.close)
            self.log_on(caller, name)
            self.leave(caller)
            self.assertIn("User Name : " + name.upper(), self.log())
        # Its messages went to standard error (the journal), none to the caller.
        journal = unit.messages()
        self.assertIn("kiv-try: " + WARNING, journal)
        self.assertIn("node 1: Vic Inetd left (kiv exit code 0)", journal)
        self.assertNotIn(WARNING.encode(), caller.raw)


if __name__ == "__main__":
    run_tests(sys.modules[__name__], {"telnet-ssl": "telnet-ssl", "tmux": "tmux"})
