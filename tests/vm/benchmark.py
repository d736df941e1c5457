"""What a key write costs on a real kernel, next to its bare floor, in the VM
(the gadget key on dummy_hcd, usbhid, hidraw). Prints figures; asserts
nothing about them.

For a 20-byte URL on a type-0 key and a 165-byte URL on a type-3 key:
- keyurl set: the whole command, a new process each time (median of runs);
- SetWebAddr in-process: a host calling it three times with an empty path
  (each call finds the key), in several processes: the median of the
  processes' first calls, and of their later ones;
- the floor: the same round trips on one descriptor of the node, measured
  inside a small C program from before the open to after the close, and for
  the round trips alone; and the same program timed from outside, start to
  exit, the floor of any command (it too pays for starting a process).

The in-process calls are set against the floor inside the program, keyurl
set against both floors. Everything is measured twice: with the kernel's
address-space randomisation, and without it (see RANDOMISE below).

usage (in the VM): benchmark.py BUILD_DIR BENCH_HOST FLOOR
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import Gadget, run  # noqa: E402

BUILD, BENCH_HOST, FLOOR = sys.argv[1:4]
KEYURL = os.path.join(BUILD, "cli", "keyurl")
WORK = "/run/keyurl-bench"
os.makedirs(WORK, exist_ok=True)
os.makedirs("/run/lock", exist_ok=True)
os.chmod("/run/lock", 0o1777)


def timed(args):
    start = time.monotonic()
    status, out, err = run(args)
    took = (time.monotonic() - start) * 1e3
    if status != 0:
        raise SystemExit(f"benchmark: {args} failed: {err}")
    return took, out


def measure(key_type, url, runs):
    gadget = Gadget(BUILD, WORK, f"bench{key_type}", key_type=key_type)
    try:
        timed([KEYURL, "set", url])  # the first run warms the page cache
        gadget.since_mark()
        command = [timed([KEYURL, "set", url])[0] for _ in range(runs)]
        one_run = gadget.since_mark()
        requests = [line[2:] for line in one_run if line.startswith("> ")]
        requests = requests[:len(requests) // runs]
        requests_file = os.path.join(WORK, f"requests{key_type}")
        with open(requests_file, "w") as f:
            f.write("\n".join(requests) + "\n")
        floors, exchanges, programs = [], [], []
        for _ in range(runs):
            took, out = timed([FLOOR, gadget.node, requests_file])
            whole, rounds, count = out.split()
            floors.append(float(whole))
            exchanges.append(float(rounds))
            programs.append(took)
        # Each process's first call pays for the driver's start of the key
        # and for the process's own first use of the library; several
        # processes, so that one slow start does not make the figure.
        first_calls, later_calls = [], []
        for _ in range(runs):
            _, out = timed([BENCH_HOST, url, "3"])
            calls = [float(x) for x in out.split()]
            first_calls.append(calls[0])
            later_calls.extend(calls[1:])
    finally:
        gadget.stop()
    return {
        "round trips": len(requests),
        "keyurl set": statistics.median(command),
        "SetWebAddr, first call": statistics.median(first_calls),
        "SetWebAddr, later calls": statistics.median(later_calls),
        "floor (open, round trips, close)": statistics.median(floors),
        "floor (round trips alone)": statistics.median(exchanges),
        "floor program, start to exit": statistics.median(programs),
    }


# QEMU's TCG translates guest code before running it and keys what it
# translated by virtual address; with address-space randomisation each new
# process has its libraries elsewhere, so translates all the code it runs
# afresh. That cost grows with a program's code, not its work, and a real
# CPU has none of it: a key write's many lines against the floor's few pay
# it out of all proportion. So every figure is taken twice, as the kernel
# comes (randomised) and with randomisation off (translations reused from
# one process to the next), the nearer likeness of real hardware.
RANDOMISE = "/proc/sys/kernel/randomize_va_space"


def set_randomisation(value):
    with open(RANDOMISE, "w") as f:
        f.write(value)


def main():
    with open(RANDOMISE) as f:
        kernel_value = f.read().strip()
    modes = [("address-space randomisation on (as the kernel comes)", kernel_value),
             ("address-space randomisation off (TCG's translations reused)", "0")]
    try:
        for mode, value in modes:
            set_randomisation(value)
            print(f"\n== {mode}")
            rows = [
                ("20-byte URL, type-0 key", measure(0, "http://example.com/a", 7)),
                ("165-byte URL, type-3 key", measure(3, "https://" + "k" * 153 + ".cn/", 3)),
            ]
            for title, figures in rows:
                floor = figures["floor (open, round trips, close)"]
                program = figures["floor program, start to exit"]
                print(f"\n{title}: {figures['round trips']} round trips")
                for name, figure in figures.items():
                    if name == "round trips":
                        continue
                    line = f"  {name:36s} {figure:9.1f} ms   {figure / floor:5.2f} x floor"
                    if name == "keyurl set":
                        line += f"   {figure / program:5.2f} x floor program"
                    print(line)
    finally:
        set_randomisation(kernel_value)
    return 0


if __name__ == "__main__":
    sys.exit(main())
