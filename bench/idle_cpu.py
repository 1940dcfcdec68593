"""Start-up time and idle CPU of kiv: the time from start to the prompt in a
local session and for a remote caller on a socket (whose terminal does not
answer the RIP query), then the CPU kiv uses while it waits at the prompt for
10 s."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402

REMOTE_RUNS = 5


def cpu_seconds(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def remote_start_to_prompt(kiv):
    """Median over REMOTE_RUNS sessions of a DOOR.SYS caller on a socket."""
    times = []
    for _ in range(REMOTE_RUNS):
        door = DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])
        try:
            start = time.monotonic()
            caller = CallerLine([kiv], cwd=door.path)
            if not caller.wait_for_text("1\\>", timeout=15):
                sys.exit("no prompt for the remote caller")
            times.append(time.monotonic() - start)
            caller.type("exit\r")
            caller.wait_exit()
            caller.close()
        finally:
            door.remove()
    return sorted(times)[len(times) // 2]


def main():
    kiv = os.path.abspath(sys.argv[1])
    door = tempfile.mkdtemp(prefix="kivbench.")
    try:
        subprocess.run([os.path.join(ROOT, "scripts", "make-demo-door.sh"), door], check=True)
        start = time.monotonic()
        term = PtyScreen([kiv, "/F"], cwd=door)
        if not term.wait_for_text("1\\>", timeout=10):
            sys.exit("no prompt")
        to_prompt = time.monotonic() - start
        time.sleep(1.0)
        term.pump(0.1)
        before = cpu_seconds(term.process.pid)
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline:
            term.pump(0.5)
        used = cpu_seconds(term.process.pid) - before
        term.type("exit\r")
        term.wait_exit()
        term.close()
        print(f"start to prompt (local session): {to_prompt * 1000:.0f} ms")
        print(f"start to prompt (remote caller, median of {REMOTE_RUNS}): "
              f"{remote_start_to_prompt(kiv) * 1000:.0f} ms")
        print(f"CPU while waiting at the prompt for 10 s: {used:.4f} s "
              f"({used / 10 * 100:.3f}% of one core)")
    finally:
        shutil.rmtree(door, ignore_errors=True)


if __name__ == "__main__":
    main()
