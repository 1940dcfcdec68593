"""The sandbox's cost: each figure with the sandbox on and off (SANDBOX OFF,
kivz --no-sandbox), the runs of the two interleaved: start to prompt for a
remote caller on a socketpair, an SZ through the door to rz, and kivz both
ways against lrzsz. Not part of `make bench`: a comparison to run by hand.

usage: sandbox_bench.py KIV KIVZ [RUNS [MIB]]"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from callerline import CallerLine  # noqa: E402
from doordir import DOOR_SYS, DoorDirectory  # noqa: E402

KIV, KIVZ = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 20
SIZE = (int(sys.argv[4]) if len(sys.argv) > 4 else 256) << 20
TRANSFER_RUNS = 7

def door(on):
    cfg = ["FOSSIL", "BBSTYPE DOORSYS"] + ([] if on else ["SANDBOX OFF"])
    return DoorDirectory("DOOR.SYS", DOOR_SYS, cfg)

def start_to_prompt(on):
    d = door(on)
    t0 = time.monotonic()
    c = CallerLine([KIV], cwd=d.path)
    assert c.wait_for_text("1\\>", timeout=15)
    dt = time.monotonic() - t0
    c.type("exit\r")
    c.wait_exit()
    c.close()
    d.remove()
    return dt

def door_sz(on, size):
    d = door(on)
    c = CallerLine([KIV], cwd=d.path)
    assert c.wait_for_text("1\\>", timeout=15)
    with open(os.path.join(d.path, "users", "1", "big.bin"), "wb") as f:
        f.write(os.urandom(size))
    out = tempfile.mkdtemp()
    c.type("sz big.bin\r")
    assert c.wait_for(lambda s: b"rz\r" in s.raw)
    t0 = time.monotonic()
    code, err = c.run_peer(["rz", "-q"], out, timeout=300)
    dt = time.monotonic() - t0
    assert code == 0, err
    assert os.path.getsize(os.path.join(out, "big.bin")) == size
    c.close()
    d.remove()
    shutil.rmtree(out)
    return dt

def kivz_pair(on, direction, size):
    work = tempfile.mkdtemp()
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
    os.mkdir(src)
    os.mkdir(dst)
    with open(os.path.join(src, "f.bin"), "wb") as f:
        f.write(os.urandom(size))
    opt = [] if on else ["--no-sandbox"]
    if direction == "send":
        a_argv, a_cwd = [KIVZ] + opt + ["send", os.path.join(src, "f.bin")], src
        b_argv, b_cwd = ["rz", "-q"], dst
    else:
        a_argv, a_cwd = [KIVZ] + opt + ["receive", dst], dst
        b_argv, b_cwd = ["sz", "-q", "f.bin"], src
    x, y = socket.socketpair()
    t0 = time.monotonic()
    pa = subprocess.Popen(a_argv, cwd=a_cwd, stdin=x, stdout=x, stderr=subprocess.DEVNULL)
    pb = subprocess.Popen(b_argv, cwd=b_cwd, stdin=y, stdout=y, stderr=subprocess.DEVNULL)
    x.close()
    y.close()
    assert pb.wait(300) == 0 and pa.wait(300) == 0
    dt = time.monotonic() - t0
    assert os.path.getsize(os.path.join(dst, os.listdir(dst)[0])) == size
    shutil.rmtree(work)
    return dt

def report(name, fn, runs):
    res = {True: [], False: []}
    for i in range(runs):
        for on in (True, False) if i % 2 == 0 else (False, True):
            res[on].append(fn(on))
    for on in (True, False):
        v = res[on]
        print("%-30s sandbox %-3s median %7.4f s  mean %7.4f s  min %7.4f  max %7.4f  (n=%d)" % (
            name, "on" if on else "off", statistics.median(v), statistics.mean(v), min(v),
            max(v), len(v)), flush=True)

MIB = "%d MiB" % (SIZE >> 20)
report("start to prompt", start_to_prompt, RUNS)
report("door SZ %s -> rz" % MIB, lambda on: door_sz(on, SIZE), TRANSFER_RUNS)
report("kivz send %s -> rz" % MIB, lambda on: kivz_pair(on, "send", SIZE), TRANSFER_RUNS)
report("sz %s -> kivz receive" % MIB, lambda on: kivz_pair(on, "receive", SIZE), TRANSFER_RUNS)
