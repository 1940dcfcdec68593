"""Start-up time and idle CPU of kiv: the time from start to the prompt in a
local session, then the CPU kiv uses while it waits at the prompt for 10 s."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from ptyscreen import PtyScreen  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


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
        print(f"CPU while waiting at the prompt for 10 s: {used:.4f} s "
              f"({used / 10 * 100:.3f}% of one core)")
    finally:
        shutil.rmtree(door, ignore_errors=True)


if __name__ == "__main__":
    main()
