"""What keyurl watch takes to write a key that is plugged in, beside one
keyurl set on the same key, in the VM (the gadget key on dummy_hcd, usbhid,
hidraw). Prints figures; asserts nothing about them.

- watch: the time from the key's hidraw node appearing in /dev to its
  record stored (the key's answer to the last request of the write, in the
  gadget's trace), and to the line in watch's log; the key plugged in (its
  controller bound) again and again under one keyurl watch --again;
- keyurl set: the whole command, start to exit, a new process each time, on
  the same key plugged in.
Medians of the runs; the ratio is watch's time to stored over keyurl set's.

usage (in the VM): bench_watch.py BUILD_DIR
"""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import Gadget, expected_set, key_node, run, wait_until  # noqa: E402

BUILD = sys.argv[1]
KEYURL = os.path.join(BUILD, "cli", "keyurl")
WORK = "/run/keyurl-bench-watch"
os.makedirs(WORK, exist_ok=True)
os.makedirs("/run/lock", exist_ok=True)
os.chmod("/run/lock", 0o1777)
URL = "http://example.com/a"
RUNS = 7
ENV = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"}


def answers(gadget):
    return sum(1 for line in gadget.lines()[gadget.mark:] if line.startswith("< "))


def log_lines(log):
    if not os.path.exists(log):
        return 0
    with open(log) as f:
        return sum(1 for line in f if line.strip())


def one_set(gadget):
    start = time.monotonic()
    status, _, err = run([KEYURL, "set", URL])
    took = (time.monotonic() - start) * 1e3
    if status != 0:
        raise SystemExit("bench_watch: keyurl set failed: " + err)
    gadget.since_mark()
    return took


def watch_runs(gadget, runs):
    """Per plug: (node to stored, node to the log's line), in ms."""
    want = len(expected_set(URL, 0))
    log = os.path.join(WORK, "watch.log")
    if os.path.exists(log):
        os.remove(log)
    gadget.unplug()
    wait_until(gadget.gone, 20)
    gadget.since_mark()
    watch = subprocess.Popen([KEYURL, "watch", URL, "--again", "--log", log,
                              "--count", str(runs)], env=ENV, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    figures = []
    try:
        time.sleep(1.0)  # watch has started listening
        for n in range(1, runs + 1):
            with open(gadget.udc_file(), "w") as f:
                f.write(gadget.udc + "\n")
            node = None
            deadline = time.monotonic() + 30
            while node is None or not os.path.exists(node):
                if time.monotonic() > deadline:
                    raise SystemExit("bench_watch: the key's node did not appear")
                node = key_node()
                time.sleep(0.001)
            appeared = time.monotonic()
            stored = logged = None
            while stored is None or logged is None:
                now = time.monotonic()
                if now - appeared > 60:
                    raise SystemExit("bench_watch: watch did not store the key: "
                                     + watch.stderr.read1().decode(errors="replace"))
                if stored is None and answers(gadget) >= want:
                    stored = now
                if logged is None and log_lines(log) >= n:
                    logged = now
                time.sleep(0.001)
            figures.append(((stored - appeared) * 1e3, (logged - appeared) * 1e3))
            gadget.since_mark()
            gadget.node = node
            gadget.unplug()
            wait_until(gadget.gone, 20)
        watch.wait(timeout=60)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
    with open(log) as f:
        stored = [json.loads(line)["stored"] for line in f if line.strip()]
    if stored != [True] * runs:
        raise SystemExit(f"bench_watch: watch's log says {stored}")
    gadget.plug()
    return figures


def main():
    gadget = Gadget(BUILD, WORK, "bench-watch", key_type=0)
    try:
        one_set(gadget)  # the first run warms the page cache
        sets = [one_set(gadget) for _ in range(RUNS)]
        watches = watch_runs(gadget, RUNS)
    finally:
        gadget.stop()
    set_ms = statistics.median(sets)
    stored_ms = statistics.median(w[0] for w in watches)
    logged_ms = statistics.median(w[1] for w in watches)
    print(f"\n20-byte URL, type-0 key, {len(expected_set(URL, 0))} round trips, "
          f"median of {RUNS}:")
    print(f"  keyurl set, start to exit              {set_ms:9.1f} ms")
    print(f"  keyurl watch, node to record stored    {stored_ms:9.1f} ms   "
          f"{stored_ms / set_ms:5.2f} x keyurl set (goal: at most 1.2 x)")
    print(f"  keyurl watch, node to its log's line   {logged_ms:9.1f} ms   "
          f"{logged_ms / set_ms:5.2f} x keyurl set")
    return 0


if __name__ == "__main__":
    sys.exit(main())
