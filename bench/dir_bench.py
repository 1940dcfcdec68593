"""DIR and the one-file commands in large folders: kiv against the shell's
own tools on the same folder, in the same run.

A remote caller (DOOR.SYS, on a socketpair) sits in a home of 10,000 and of
100,000 files (half *.TXT, half *.BIN, names in capitals as uploads store
them). Each figure is the time from the command's Enter going out to the
next prompt's bytes coming back on the caller's socket, read raw (no
terminal emulator, no settle time), median of the runs:

  DIR, DIR /W, DIR *.TXT   against `ls -l`, `ls -l` and `ls -l *.TXT` (the
                           shell's glob) run in the folder with their output
                           on a socketpair read to the end, from the spawn on.
  DEL, REN of one file     against `rm FILE` and `mv FILE NEW` the same way;
                           a fresh file each run. DEL of a file stored in
                           capitals and of one stored in lower case (the
                           prompt upper-cases the caller's name, so that one
                           is found by a scan of the folder); REN's new name
                           is missing by nature, so REN always scans once.

Target: within 2x of the reference.

usage: dir_bench.py KIV [--sizes N,N] [--runs R]"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory, user_bytes  # noqa: E402
from table import row, times  # noqa: E402

PROMPT_TEXT = "1\\>"
# The prompt's end as it arrives: "\\>" and the colour reset after it.
PROMPT_BYTES = b"\\>\x1b[0m"
TARGET = 2.0


def milliseconds(value):
    return "%.1f ms" % (value * 1000)


class Caller:
    """A caller at kiv's prompt; commands are timed from their Enter to the
    following prompt's bytes."""

    def __init__(self, kiv, door):
        self.line = CallerLine([kiv], cwd=door.path)
        if not self.line.wait_for_text(PROMPT_TEXT, timeout=30):
            sys.exit("no prompt:\n" + self.line.text())
        self.sock = self.line.sock
        self.drain()

    def drain(self):
        self.sock.setblocking(False)
        try:
            while self.sock.recv(1 << 20):
                pass
        except BlockingIOError:
            pass
        self.sock.setblocking(True)

    def command(self, text, answer=None):
        """Seconds from the Enter to the next prompt; answer is a key sent
        at the command's question (REN's "Are you sure"), which the caller
        has ready: the question's bytes are waited for, not timed apart."""
        self.sock.sendall(text.encode("latin-1") + b"\r")
        started = time.perf_counter()
        seen = b""
        asked = answer is None
        while True:
            data = self.sock.recv(1 << 20)
            if not data:
                sys.exit("kiv hung up during " + text)
            seen = seen[-64:] + data
            if not asked and b"?" in seen:
                self.sock.sendall(answer.encode("latin-1"))
                asked, seen = True, b""
                continue
            if asked and PROMPT_BYTES in seen:
                return time.perf_counter() - started

    def close(self):
        self.sock.sendall(b"exit\r")
        self.line.wait_exit()
        self.line.close()


def reference(argv, cwd):
    """Seconds from the spawn of argv to the end of its output, which goes
    to a socketpair as kiv's does."""
    mine, theirs = socket.socketpair()
    started = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, stdout=theirs, stderr=subprocess.DEVNULL)
    theirs.close()
    while mine.recv(1 << 20):
        pass
    process.wait()
    took = time.perf_counter() - started
    mine.close()
    if process.returncode != 0:
        sys.exit("%s failed (%d)" % (argv, process.returncode))
    return took


def touch(path):
    with open(path, "wb") as f:
        f.write(b"x" * 100)


def fill(home, count):
    for i in range(count):
        touch(os.path.join(home, "F%06d.%s" % (i, "TXT" if i % 2 == 0 else "BIN")))


def median(measure, runs):
    return statistics.median(measure() for _ in range(runs))


def report(measure, kiv_s, ref_s, ref_name):
    ratio = kiv_s / ref_s
    print(f"{measure}: kiv {kiv_s * 1000:.1f} ms, {ref_name} {ref_s * 1000:.1f} ms, "
          f"{ratio:.2f} x")
    row(measure, milliseconds(kiv_s), f"{milliseconds(ref_s)} ({ref_name})",
        times(ratio), f"< {TARGET:.0f} x", ratio < TARGET)


def listings(caller, home, count, runs):
    for command, argv, ref_name in (
            ("dir", ["ls", "-l"], "ls -l"),
            ("dir /w", ["ls", "-l"], "ls -l"),
            ("dir *.txt", ["sh", "-c", "ls -l *.TXT"], "ls -l *.TXT")):
        kiv_s = median(lambda: caller.command(command), runs)
        ref_s = median(lambda: reference(argv, home), runs)
        report(f"{command.upper()}, {count:,} files", kiv_s, ref_s, ref_name)


def one_file_commands(caller, home, count, runs):
    def fresh(name):
        touch(os.path.join(home, name))
        return name

    def kiv_del(name):
        return lambda: caller.command("del " + fresh(name))

    def kiv_ren():
        fresh("RENFROM.TXT")
        took = caller.command("ren renfrom.txt rento.txt", answer="y")
        os.unlink(os.path.join(home, "RENTO.TXT"))
        return took

    def ref_rm():
        return reference(["rm", fresh("GONE.TXT")], home)

    def ref_mv():
        took = reference(["mv", fresh("RENFROM.TXT"), "RENTO.TXT"], home)
        os.unlink(os.path.join(home, "RENTO.TXT"))
        return took

    report(f"DEL of one file (stored in capitals), {count:,} files",
           median(kiv_del("GONE.TXT"), runs), median(ref_rm, runs), "rm")
    report(f"DEL of one file (stored in lower case), {count:,} files",
           median(kiv_del("gone.txt"), runs), median(ref_rm, runs), "rm")
    report(f"REN of one file, {count:,} files", median(kiv_ren, runs),
           median(ref_mv, runs), "mv")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv")
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    kiv = os.path.abspath(args.kiv)

    for count in (int(n) for n in args.sizes.split(",")):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        try:
            door.write("kivuser.dat", user_bytes("JOE CALLER", 1))
            home = os.path.join(door.path, "users", "1")
            os.makedirs(os.path.join(home, "uploads"))
            fill(home, count)
            caller = Caller(kiv, door)
            try:
                listings(caller, home, count, args.runs)
                one_file_commands(caller, home, count, max(args.runs, 11))
            finally:
                caller.close()
        finally:
            door.remove()


if __name__ == "__main__":
    main()
