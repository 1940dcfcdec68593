"""What a kivmon window costs the door: kiv runs as a remote caller's door
(its line a socketpair, the caller's terminal pyte, no sysop's terminal) and a
window attaches on run/node1.sock.

- the door's CPU over S seconds idle at the prompt, with no window and with
  one attached, and what the window receives meanwhile (the status row's
  clock, once a second);
- the caller scrolls a long DIR (N files, no pause): how long it takes, the
  bytes a second the window receives, and how many batches a second arrive
  (reads of the window's socket at least 10 ms after the one before).

usage: monitor_bench.py KIV [--seconds S] [--files N]"""

import argparse
import os
import select
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from callerline import CallerLine  # noqa: E402
from idle_cpu import cpu_seconds  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from monitorclient import MonitorClient  # noqa: E402

PROMPT = "1\\>"


def idle_cpu(caller, window, seconds):
    """CPU seconds of kiv over seconds at the prompt; bytes the window got."""
    caller.pump(1.0)
    if window:
        window.pump(0.5)
    before = cpu_seconds(caller.process.pid)
    received = window.bytes_received if window else 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if window:
            window.pump(0.5)
        caller.pump(0.01)
    used = cpu_seconds(caller.process.pid) - before
    return used, (window.bytes_received - received) if window else 0


def long_dir(door, caller, window, files):
    home = os.path.join(door.path, "users", "1")
    os.makedirs(home, exist_ok=True)
    for n in range(files):
        open(os.path.join(home, f"F{n:06}.TXT"), "w").close()
    window.pump(0.2)
    received, reads = window.bytes_received, len(window.arrivals)
    started = time.monotonic()
    caller.type("dir\r")
    # The caller's bytes are taken raw, not through pyte, so that the door
    # and not the terminal emulator sets the pace.
    done = f"{files:,} file(s)".encode()
    tail = b""
    while done not in tail:
        ready, _, _ = select.select([caller.sock, window.sock], [], [], 1.0)
        if caller.sock in ready:
            tail = (tail + caller.sock.recv(65536))[-4096:]
        if window.sock in ready:
            window.pump(0.0)
        if time.monotonic() - started > 120:
            sys.exit("the DIR did not end")
    # What the last batches of the listing bring.
    window.wait_for(lambda w: done.decode() in w.text() and PROMPT in w.text(), timeout=2)
    took = time.monotonic() - started
    times = window.arrivals[reads:]
    batches = sum(1 for i, t in enumerate(times) if i == 0 or t - times[i - 1] >= 0.010)
    span = times[-1] - times[0] if len(times) > 1 else 0.0
    return took, window.bytes_received - received, batches, span


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--files", type=int, default=5000)
    args = parser.parse_args()
    kiv = os.path.abspath(args.kiv)

    door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
    caller = CallerLine([kiv], cwd=door.path)
    try:
        if not caller.wait_for_text(PROMPT, timeout=15):
            sys.exit("no prompt")
        used, _ = idle_cpu(caller, None, args.seconds)
        print(f"idle at the prompt, no window, {args.seconds:.0f} s: CPU {used:.4f} s")
        window = MonitorClient(os.path.join(door.path, "run", "node1.sock"))
        if not window.wait_for(lambda w: PROMPT in w.text()):
            sys.exit("the window shows no prompt")
        used, got = idle_cpu(caller, window, args.seconds)
        print(f"idle at the prompt, one window, {args.seconds:.0f} s: CPU {used:.4f} s, "
              f"window received {got / args.seconds:.0f} bytes/s")
        before = cpu_seconds(caller.process.pid)
        took, got, batches, span = long_dir(door, caller, window, args.files)
        used = cpu_seconds(caller.process.pid) - before
        print(f"DIR of {args.files} files with one window: {took:.2f} s, kiv CPU {used:.2f} s, "
              f"window received {got} bytes ({got / took / 1024:.1f} KiB/s) in {batches} "
              f"batches over {span:.2f} s from the first to the last "
              f"({(batches - 1) / span if span else 0:.1f} batches/s)")
        caller.type("exit\r")
        caller.wait_exit()
        window.wait_for(lambda w: w.ended, timeout=5)
        print(f"window told at the end: {window.bye!r}")
    finally:
        caller.close()
        door.remove()


if __name__ == "__main__":
    main()
