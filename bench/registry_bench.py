"""What a full registry (kivuser.dat) costs a caller's start: kiv runs as a
remote caller's door on a socketpair, and the time is taken from the start
of the process to the prompt's bytes on the caller's end of the line (the
cursor request answered as soon as it comes, as a terminal does).

- a known caller, the last record of N (65,000) against the same caller
  alone in the registry;
- a new caller against N records and against an empty registry (a new name
  every run, so each one registers);
- C (1,000) new callers on K (20) nodes at once against M (60,000) records:
  each node runs its callers one after another; registrations a second are
  the nodes over the median start-to-prompt, against the same run on an
  empty registry. The whole run's callers over its wall time are printed
  beside it.

Runs of the measure and of its reference alternate, so the machine's noise
falls on both. `/bin/sh -c exit` is timed the same way as the floor of any
process start.

usage: registry_bench.py KIV [--records N] [--runs R] [--callers C]
                             [--nodes K] [--busy-records M]"""

import argparse
import multiprocessing
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from doordir import DOOR_SYS, config_bytes, dos_lines, user_bytes  # noqa: E402
from table import row, times  # noqa: E402

CURSOR_REQUEST = b"\x1b[6n"
PROMPT_END = b"\\>"
# Targets: a start at a full registry within this much of the start with one
# caller, and registrations a second on many nodes at once.
START_RATIO = 2.0
REGISTRATIONS_PER_S = 1000


def make_door(records, known=None):
    """A door directory whose kivuser.dat holds records callers ("CALLER n",
    id n), the last one named known when given; it is synced, so that no
    write-back of it falls into a caller's own sync."""
    path = tempfile.mkdtemp(prefix="kivbench.reg.")
    subprocess.run([os.path.join(ROOT, "scripts", "kiv-newdoor"), path], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(path, "kiv.cfg"), "wb") as f:
        f.write(dos_lines(["FOSSIL", "BBSTYPE DOORSYS"]))
    names = ["CALLER %d" % n for n in range(1, records + 1)]
    if known and names:
        names[-1] = known
    with open(os.path.join(path, "kivuser.dat"), "wb") as f:
        f.write(b"".join(user_bytes(name, n) for n, name in enumerate(names, 1)))
        os.fsync(f.fileno())
    with open(os.path.join(path, "kiv.dat"), "wb") as f:
        f.write(config_bytes("users\\", records + 1))
        os.fsync(f.fileno())
    return path


def drop_folder(door, node, name):
    """node's folder in the door directory with a DOOR.SYS for name."""
    folder = os.path.join(door, "node%d" % node)
    os.makedirs(folder, exist_ok=True)
    drop = list(DOOR_SYS)
    drop[9] = name
    with open(os.path.join(folder, "DOOR.SYS"), "wb") as f:
        f.write(dos_lines(drop))
    return folder


def call(kiv, door, node, name):
    """One caller from kiv's start to its prompt (seconds); the caller then
    leaves and the session is waited for."""
    folder = drop_folder(door, node, name)
    mine, theirs = socket.socketpair()
    started = time.perf_counter()
    process = subprocess.Popen([kiv, "/N%d" % node, "/P" + folder], cwd=door, stdin=theirs,
                               stdout=theirs, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    theirs.close()
    seen = b""
    took = None
    try:
        while took is None:
            ready, _, _ = select.select([mine], [], [], 10.0)
            data = mine.recv(65536) if ready else b""
            if not data:
                sys.exit("%s: no prompt for %s; it sent %r" % (kiv, name, seen[-200:]))
            seen += data
            if PROMPT_END in seen:
                took = time.perf_counter() - started
            elif CURSOR_REQUEST in data:
                mine.sendall(b"\x1b[1;1R")
        mine.sendall(b"exit\r")
        while mine.recv(65536):
            pass
    finally:
        mine.close()
        process.wait()
    return took


def shell_floor(runs):
    """`/bin/sh -c exit`, started and waited for as kiv is."""
    samples = []
    for _ in range(runs):
        started = time.perf_counter()
        subprocess.run(["/bin/sh", "-c", "exit"], start_new_session=True)
        samples.append(time.perf_counter() - started)
    return statistics.median(samples)


def paired(runs, measured, reference):
    """Medians of measured() and reference() over alternating runs."""
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(measured())
        theirs.append(reference())
    return statistics.median(ours), statistics.median(theirs)


def start_rows(kiv, records, runs):
    full = make_door(records, known="JOE CALLER")
    alone = make_door(1, known="JOE CALLER")
    try:
        for door in (full, alone):
            call(kiv, door, 1, "Joe Caller")  # the caller's directory made once
        known, known_floor = paired(runs, lambda: call(kiv, full, 1, "Joe Caller"),
                                    lambda: call(kiv, alone, 1, "Joe Caller"))
        empty = make_door(0)
        try:
            counter = iter(range(1, 10 ** 6))
            new, new_floor = paired(
                runs, lambda: call(kiv, full, 1, "New Caller%d" % next(counter)),
                lambda: call(kiv, empty, 1, "New Caller%d" % next(counter)))
        finally:
            subprocess.run(["rm", "-rf", empty])
    finally:
        subprocess.run(["rm", "-rf", full, alone])
    for what, kiv_s, floor_s, floor_text in (
            ("known caller, last of %s records" % f"{records:,}", known, known_floor,
             "the caller alone"),
            ("new caller at %s records" % f"{records:,}", new, new_floor,
             "an empty registry")):
        ratio = kiv_s / floor_s
        print("%s: %.2f ms, %s %.2f ms: %.2f x" % (what, kiv_s * 1e3, floor_text,
                                                  floor_s * 1e3, ratio))
        row("start to prompt, " + what, "%.2f ms" % (kiv_s * 1e3),
            "%.2f ms (%s)" % (floor_s * 1e3, floor_text), times(ratio),
            "<= %.1f x" % START_RATIO, ratio <= START_RATIO)


def node_worker(kiv, door, node, callers, barrier, results):
    barrier.wait()
    results.put([call(kiv, door, node, "Node%d Caller%d" % (node, n)) for n in range(callers)])


def many_nodes(kiv, records, nodes, callers):
    """(median start to prompt, wall time) of callers new callers spread over
    nodes running at once, against records records."""
    door = make_door(records)
    try:
        context = multiprocessing.get_context("fork")
        barrier = context.Barrier(nodes + 1)
        results = context.Queue()
        share = callers // nodes
        workers = [context.Process(target=node_worker,
                                   args=(kiv, door, node, share, barrier, results))
                   for node in range(1, nodes + 1)]
        for worker in workers:
            worker.start()
        barrier.wait()
        started = time.perf_counter()
        samples = [t for _ in workers for t in results.get()]
        wall = time.perf_counter() - started
        for worker in workers:
            worker.join()
        with open(os.path.join(door, "kivuser.dat"), "rb") as f:
            registered = len(f.read()) // 259 - records
        if registered != share * nodes:
            sys.exit("%d callers registered, not %d" % (registered, share * nodes))
    finally:
        subprocess.run(["rm", "-rf", door])
    return statistics.median(samples), wall, share * nodes


def registration_row(kiv, records, nodes, callers):
    busy, busy_wall, count = many_nodes(kiv, records, nodes, callers)
    calm, calm_wall, _ = many_nodes(kiv, 0, nodes, callers)
    rate, calm_rate = nodes / busy, nodes / calm
    print("%d new callers on %d nodes at %s records: %.1f ms each at the median, %.0f a second "
          "(all of them in %.2f s: %.0f a second)" % (count, nodes, f"{records:,}", busy * 1e3,
                                                      rate, busy_wall, count / busy_wall))
    print("  the same on an empty registry: %.1f ms each, %.0f a second (%.2f s in all)"
          % (calm * 1e3, calm_rate, calm_wall))
    row("registrations a second, %d callers on %d nodes at %s records"
        % (count, nodes, f"{records:,}"), "%.0f /s" % rate,
        "%.0f /s (an empty registry)" % calm_rate, times(rate / calm_rate),
        ">= %d /s" % REGISTRATIONS_PER_S, rate >= REGISTRATIONS_PER_S)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv")
    parser.add_argument("--records", type=int, default=65000)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--callers", type=int, default=1000)
    parser.add_argument("--nodes", type=int, default=20)
    parser.add_argument("--busy-records", type=int, default=60000)
    args = parser.parse_args()
    kiv = os.path.abspath(args.kiv)
    print("registry: /bin/sh -c exit %.2f ms (the floor of a process start)"
          % (shell_floor(args.runs) * 1e3))
    start_rows(kiv, args.records, args.runs)
    registration_row(kiv, args.busy_records, args.nodes, args.callers)


if __name__ == "__main__":
    main()
