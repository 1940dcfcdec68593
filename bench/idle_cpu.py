"""Start-up time and idle cost of kiv.

- start to prompt: a local session, and a remote caller on a socket whose
  terminal (pyte) answers the cursor-position request after the RIP query,
  and one whose terminal answers nothing;
- one local session waiting at the prompt: CPU and wake-ups (voluntary and
  involuntary context switches) per second;
- many sessions waiting at the prompt at once, remote callers detached as a
  BBS runs its nodes (no sysop's screen), then local sessions each with its
  sysop's screen: the CPU share of them all (of one core), their wake-ups per
  second, and the memory of one session (resident and proportional set
  size). They are watched for a little over a minute, so that each one's
  time check on the minute falls inside. Beside the local sessions, as many
  copies of build/wake_floor (a process that only wakes once a second and
  writes a clock digit to its terminal) show what the wake-ups alone cost on
  this machine.

usage: idle_cpu.py KIV [--sessions N] [--seconds S] [--many-seconds S]"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402
from ptyscreen import PtyScreen  # noqa: E402
from table import row  # noqa: E402

REMOTE_RUNS = 5
PROMPT = "1\\>"
# Targets: start to prompt for a remote caller whose terminal answers the
# cursor request and one whose terminal answers nothing (seconds); the CPU
# share of all the idle sessions together (of one core); the memory of one
# session (MiB resident, "about": within a tenth).
ANSWERED_START_S = 0.3
SILENT_START_S = 1.7
IDLE_CORE_SHARE = 0.05
SESSION_MIB = 3.5


def cpu_seconds(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def status_fields(pid, names):
    """Fields of /proc/PID/status as integers (kB for the memory fields)."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in names:
                values[key] = int(rest.split()[0])
    return values


def context_switches(pid):
    fields = status_fields(pid, ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
    return fields["voluntary_ctxt_switches"] + fields["nonvoluntary_ctxt_switches"]


def memory_kib(pid):
    """Resident and proportional set size: the proportional one shares the
    library pages out among the processes that map them."""
    rss = status_fields(pid, ("VmRSS",))["VmRSS"]
    pss = rss
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


class Sample:
    """CPU seconds and context switches of some processes, from now on."""

    def __init__(self, pids):
        self.pids = pids
        self.started = time.monotonic()
        self.cpu = {pid: cpu_seconds(pid) for pid in pids}
        self.switches = {pid: context_switches(pid) for pid in pids}

    def result(self):
        seconds = time.monotonic() - self.started
        cpu = sum(cpu_seconds(pid) - self.cpu[pid] for pid in self.pids)
        switches = sum(context_switches(pid) - self.switches[pid] for pid in self.pids)
        return seconds, cpu, switches


def prompt_arrival(reader, timeout):
    """When the read that brought the prompt returned: timed on the
    process's own bytes as they come, not after a helper's settle time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        data = reader.read_some(deadline - time.monotonic())
        arrived = time.monotonic()
        if data:
            reader.raw += data
            reader.stream.feed(data)  # the terminal answers requests as it reads them
            if PROMPT in reader.text():
                return arrived
    return None


def shell_floor(spawn, runs=REMOTE_RUNS):
    """The floor under any start: `/bin/sh -c exit` started the same way,
    from the start to its exit, median of runs."""
    times = []
    for _ in range(runs):
        start = time.monotonic()
        term = spawn(["/bin/sh", "-c", "exit"])
        term.process.wait()
        times.append(time.monotonic() - start)
        term.close()
    return sorted(times)[len(times) // 2]


def remote_door():
    return DoorDirectory("DOOR.SYS", DOOR_SYS, ["FOSSIL", "BBSTYPE DOORSYS"])


def remote_start_to_prompt(kiv, answers_requests):
    """Median over REMOTE_RUNS sessions of a DOOR.SYS caller on a socket."""
    times = []
    for _ in range(REMOTE_RUNS):
        door = remote_door()
        try:
            start = time.monotonic()
            caller = CallerLine([kiv], cwd=door.path)
            caller.answers_requests = answers_requests
            arrived = prompt_arrival(caller, timeout=15)
            if arrived is None:
                sys.exit("no prompt for the remote caller")
            times.append(arrived - start)
            caller.type("exit\r")
            caller.wait_exit()
            caller.close()
        finally:
            door.remove()
    return sorted(times)[len(times) // 2]


def local_session(kiv, seconds):
    """Start to prompt, then CPU and wake-ups while it waits there."""
    door = tempfile.mkdtemp(prefix="kivbench.")
    try:
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), door], check=True)
        start = time.monotonic()
        term = PtyScreen([kiv, "/F"], cwd=door)
        arrived = prompt_arrival(term, timeout=10)
        if arrived is None:
            sys.exit("no prompt")
        to_prompt = arrived - start
        time.sleep(1.0)
        term.pump(0.1)
        sample = Sample([term.process.pid])
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            term.pump(0.5)
        took, cpu, switches = sample.result()
        term.type("exit\r")
        term.wait_exit()
        term.close()
        return to_prompt, took, cpu, switches
    finally:
        shutil.rmtree(door, ignore_errors=True)


class LocalDoor:
    """The demo door for a sysop's local session (kiv /F)."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="kivbench.")
        subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), self.path],
                       check=True)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def many_idle_sessions(kiv, count, seconds, local):
    """count sessions at the prompt at once, left alone for seconds: remote
    callers with no sysop's screen, or local sessions on pseudo-terminals."""
    doors, callers = [], []
    try:
        for _ in range(count):
            door = LocalDoor() if local else remote_door()
            doors.append(door)
            callers.append(PtyScreen([kiv, "/F"], cwd=door.path) if local
                           else CallerLine([kiv], cwd=door.path))
        for caller in callers:
            if not caller.wait_for_text(PROMPT, timeout=60):
                sys.exit("a session found no prompt")
        time.sleep(1.0)
        pids = [caller.process.pid for caller in callers]
        sample = Sample(pids)
        time.sleep(seconds)
        took, cpu, switches = sample.result()
        memory = [memory_kib(pid) for pid in pids]
        rss = sum(m[0] for m in memory) / len(memory) / 1024
        pss = sum(m[1] for m in memory) / len(memory) / 1024
        return took, cpu, switches, rss, pss
    finally:
        for caller in callers:
            caller.close()
        for door in doors:
            door.remove()


def wake_floor_share(program, count, seconds):
    """The CPU share of count processes that only wake once a second and
    write a clock digit to a pseudo-terminal each: the floor under any
    session with a running clock on its screen."""
    terms = [PtyScreen([program], cwd=ROOT) for _ in range(count)]
    try:
        time.sleep(1.0)
        sample = Sample([term.process.pid for term in terms])
        time.sleep(seconds)
        took, cpu, _ = sample.result()
        return cpu / took
    finally:
        for term in terms:
            term.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv")
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--many-seconds", type=float, default=61.0)
    args = parser.parse_args()
    kiv = os.path.abspath(args.kiv)

    to_prompt, took, cpu, switches = local_session(kiv, args.seconds)
    local_floor = shell_floor(lambda argv: PtyScreen(argv, cwd=ROOT))
    print(f"start to prompt (local session): {to_prompt * 1000:.1f} ms; "
          f"/bin/sh -c exit on a pseudo-terminal {local_floor * 1000:.1f} ms")
    row("local start to prompt (kiv /F on a pty)", f"{to_prompt * 1000:.1f} ms",
        f"{local_floor * 1000:.1f} ms (sh -c exit)", f"{to_prompt / local_floor:.2f} x")
    remote_floor = shell_floor(lambda argv: CallerLine(argv, cwd=ROOT))
    for answers, what, target in ((True, "answers the cursor request", ANSWERED_START_S),
                                  (False, "answers nothing", SILENT_START_S)):
        took_s = remote_start_to_prompt(kiv, answers)
        print(f"start to prompt (remote caller whose terminal {what}, "
              f"median of {REMOTE_RUNS}): {took_s * 1000:.1f} ms; /bin/sh -c exit on a "
              f"socketpair {remote_floor * 1000:.1f} ms")
        row(f"remote start to prompt, terminal {what}", f"{took_s * 1000:.1f} ms",
            f"{remote_floor * 1000:.1f} ms (sh -c exit)", f"{took_s / remote_floor:.2f} x",
            target=f"< {target} s", met=took_s < target)
    print(f"one local session at the prompt for {took:.0f} s: CPU {cpu:.4f} s "
          f"({cpu / took * 100:.3f}% of one core), {switches / took:.1f} wake-ups/s")

    floor_program = os.path.join(os.path.dirname(kiv), "wake_floor")
    for local, what in ((False, "remote sessions (detached)"),
                        (True, "local sessions (a sysop's screen each)")):
        took, cpu, switches, rss, pss = many_idle_sessions(kiv, args.sessions,
                                                           args.many_seconds, local)
        share = cpu / took
        print(f"{args.sessions} {what} at the prompt for {took:.0f} s: "
              f"{share:.4f} of one core in total, {switches / took / args.sessions:.2f} "
              f"wake-ups/s each; memory per session {rss:.1f} MiB resident, "
              f"{pss:.1f} MiB proportional")
        floor = ""
        if local and os.access(floor_program, os.X_OK):
            floor_share = wake_floor_share(floor_program, args.sessions, args.seconds)
            print(f"{args.sessions} wake_floor processes (a wake-up and a clock digit "
                  f"a second each): {floor_share:.4f} of one core in total")
            floor = f"{floor_share:.4f} core (floor)"
        row(f"{args.sessions} {what} idle, CPU", f"{share:.4f} core", floor,
            target=f"< {IDLE_CORE_SHARE} core", met=share < IDLE_CORE_SHARE)
        row(f"memory per session, {what}", f"{rss:.1f} MiB RSS ({pss:.1f} PSS)",
            target=f"about {SESSION_MIB} MiB RSS", met=rss <= SESSION_MIB * 1.1)


if __name__ == "__main__":
    main()
