"""Many writers, pulled keys and killed processes on the Linux port, against
the gadget key on a real kernel: keyurl and libkeyurl.so (through a C host)
writing at once, the key unplugged and plugged in again (its UDC unbound and
bound) and writers killed with SIGKILL at moments a seeded schedule picks.
After every round the gadget's log and the key's memory are held against
what each call said:

- a call that stored owns one unbroken run of requests on the wire, exactly
  its record's commands, and no other call's request comes inside it;
- every run of requests on the wire (each hold of the lock starts with the
  marker) is the start of one call's record: nothing interleaves;
- a call that did not store gave the write failure message, or the length
  message for more than 255 bytes, on its answer and in its box (standard
  error), and sent nothing when the URL was too long;
- the key's memory is what the requests on the wire wrote;
- no call takes longer than the hang bound.

Before the schedule: a killed holder of the lock, with nobody waiting and
with a writer waiting. After it: a soak, one process storing many times.

usage (in the VM, as root):
  chaos_cases.py BUILD_DIR C_HOST SOAK_HOST [--seed N] [--calls N]
                 [--writers N] [--soak N] [--hang SECONDS]
"""
import argparse
import json
import os
import random
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import (LENGTH_MESSAGE, MARKER, SUCCESS, WRITE_FAILURE,  # noqa: E402
                        Cases, Gadget, equal, expected_set, wait_until)
from chaos_support import Figures, holds, owners, replay  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("c_host")
parser.add_argument("soak_host")
parser.add_argument("--seed", type=int, default=18)
parser.add_argument("--calls", type=int, default=60, help="calls of the schedule, per key type")
parser.add_argument("--writers", type=int, default=4, help="most writers at once")
parser.add_argument("--soak", type=int, default=1000, help="calls of the soak")
parser.add_argument("--only", choices=["holder", "chaos", "soak"], help="run these cases alone")
parser.add_argument("--hang", type=float, default=90, help="seconds a call may take")
ARGS = parser.parse_args()

KEYURL = os.path.join(ARGS.build, "cli", "keyurl")
WORK = "/run/keyurl-chaos"
os.makedirs(WORK, exist_ok=True)
os.makedirs("/run/lock", exist_ok=True)
os.chmod("/run/lock", 0o1777)
ENV = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"}
URL_LIMIT = 165      # what the record holds
LENGTH_LIMIT = 255   # what the length byte holds


# --- one writer process ------------------------------------------------------

class Call:
    """One SetWebAddr in a process of its own: keyurl, or the C host on
    libkeyurl.so."""

    def __init__(self, number, program, url, key_type):
        self.number, self.program, self.url, self.key_type = number, program, url, key_type
        self.process = None
        self.killed = self.hung = False
        self.stored = self.message = None
        self.seconds = 0.0

    def expected(self):
        return None if len(self.url) > URL_LIMIT else expected_set(self.url, self.key_type)

    def start(self):
        if self.program == "keyurl":
            # The exact bytes: keyurl would turn text into code page 936. An
            # empty address is stored only when asked for by --empty.
            what = ["--url-hex", self.url.hex()] if self.url else ["--empty"]
            args = [KEYURL, "--json", "set", *what]
        else:
            args = [ARGS.c_host, self.url]
        self.started = time.monotonic()
        self.process = subprocess.Popen(args, env=ENV, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.killed = True

    def poll(self):
        if self.process.poll() is None:
            return False
        if self.seconds == 0.0:
            self.seconds = time.monotonic() - self.started
        return True

    def finish(self):
        """Reads what the call said; its faults as a list of texts."""
        out, err = self.process.communicate()
        if self.process.returncode == -signal.SIGKILL:
            self.killed = True
        if self.killed or self.hung:
            return []
        faults = []
        err = err.decode("utf-8", "replace")
        try:
            if self.program == "keyurl":
                answer = json.loads(out)
                self.stored = 1 if answer["stored"] else 0
                self.message = answer["message"]
                if self.process.returncode != (0 if self.stored else 1):
                    faults.append(f"exit status {self.process.returncode}")
            else:
                stored, message, _ = out.decode().split()
                self.stored = int(stored)
                self.message = bytes.fromhex(message).decode("gbk")
        except (ValueError, KeyError) as error:
            return [f"unreadable answer ({error}): {out!r} {err!r}"]
        if self.stored == 1:
            if self.message != SUCCESS:
                faults.append(f"stored with the message {self.message!r}")
            if len(self.url) > URL_LIMIT:
                faults.append("stored a URL the record cannot hold")
            if err:
                faults.append(f"stored, with {err!r} on standard error")
        else:
            want = LENGTH_MESSAGE if len(self.url) > LENGTH_LIMIT else WRITE_FAILURE
            if self.message != want:
                faults.append(f"not stored, with the message {self.message!r}")
            # keyurl --json gives the message in its object alone; a host
            # gets the library's box, which the Linux port writes to
            # standard error.
            if self.program == "keyurl" and err:
                faults.append(f"not stored, with {err!r} on standard error")
            if self.program != "keyurl" and want not in err:
                faults.append(f"not stored, and no box with the message: {err!r}")
        return faults

    def __repr__(self):
        return f"call {self.number} ({self.program}, {len(self.url)} bytes)"


# --- the schedule ----------------------------------------------------------------

def random_url(rng):
    """0 to 256 bytes, most of them within what the record holds, any byte
    but NUL (the end of a C string): the C host passes them to SetWebAddr as
    they are, keyurl takes them with --url-hex."""
    length = rng.choice([rng.randint(0, URL_LIMIT)] * 6 + [rng.randint(URL_LIMIT + 1, 256)])
    return bytes(rng.randint(1, 255) for _ in range(length))


def round_of_calls(gadget, calls, rng, figures):
    """Starts the calls together, unplugs and kills on the schedule, and
    checks everything the calls and the gadget show. Returns the faults."""
    events = []
    if rng.random() < 0.3:
        at = rng.uniform(0, 2.5)
        events += [(at, "unplug", None), (at + rng.uniform(0.1, 2), "plug", None)]
    if rng.random() < 0.3:
        events.append((rng.uniform(0, 3), "kill", rng.choice(calls)))
    events.sort(key=lambda e: e[0])

    gadget.since_mark()
    before = gadget.memory()
    faults = []
    unplugged = False
    started = time.monotonic()
    for call in calls:
        call.start()
    while True:
        now = time.monotonic() - started
        while events and events[0][0] <= now:
            _, what, call = events.pop(0)
            if what == "unplug":
                gadget.unplug()
                unplugged = True
                figures.unplugs += 1
            elif what == "plug" and unplugged:
                if not wait_until(gadget.gone, 10):
                    faults.append("the unplugged key did not leave the host")
                gadget.plug()
                unplugged = False
            elif what == "kill" and call.process.poll() is None:
                call.kill()
                figures.kills += 1
        running = [c for c in calls if not c.poll()]
        for call in running:
            if time.monotonic() - call.started > ARGS.hang:
                call.hung = True
                call.kill()
                faults.append(f"{call} hung: still running after {ARGS.hang} s")
                figures.hangs += 1
        if not running and not events:
            break
        time.sleep(0.02)
    if unplugged:
        wait_until(gadget.gone, 10)
        gadget.plug()

    for call in calls:
        figures.calls += 1
        figures.took(call)
        faults += [f"{call}: {fault}" for fault in call.finish()]

    runs = holds(gadget.requests(gadget.since_mark()))
    given = owners(runs, calls)
    if given is None:
        shown = "\n".join(f"      run {i}: {len(r)} requests, first {r[:4]}" for i, r in enumerate(runs))
        said = ", ".join(f"{c}: stored={c.stored} killed={c.killed}" for c in calls)
        faults.append(f"the wire does not split into one run per call ({said}):\n{shown}")
        given = {}
    owned = {id(c): i for i, c in given.items()}
    for call in calls:
        if call.killed:
            figures.failed("killed")
        elif call.stored == 1:
            figures.stored += 1
        elif len(call.url) > LENGTH_LIMIT:
            figures.failed("length message")
        elif len(call.url) > URL_LIMIT:
            figures.failed("too long for the record")
        elif id(call) in owned:
            figures.failed("cut off mid-record")
        else:
            figures.failed("key not reached")
        if len(call.url) > URL_LIMIT and id(call) in owned:
            faults.append(f"{call}: requests on the wire for a URL that was refused")

    memory = gadget.memory()
    if memory[:512] != replay(before, runs)[:512]:
        faults.append("the key's memory is not what the requests on the wire wrote")
    if runs and len(runs) - 1 in given and given[len(runs) - 1].stored == 1:
        last = given[len(runs) - 1]
        if memory[320:330 + len(last.url)] != MARKER + bytes([1, len(last.url)]) + last.url:
            faults.append(f"{last}: stored last, but its record is not in memory")
    return faults


def schedule(build, key_type, seed, count):
    rng = random.Random(seed * 10 + key_type)
    figures = Figures()
    gadget = Gadget(build, WORK, f"chaos{key_type}", key_type=key_type)
    faults = []
    try:
        number = 0
        while number < count:
            size = min(rng.randint(1, ARGS.writers), count - number)
            calls = []
            for _ in range(size):
                program = rng.choice(["keyurl", "c_host"])
                calls.append(Call(number, program, random_url(rng), key_type))
                number += 1
            try:
                found = round_of_calls(gadget, calls, rng, figures)
            except AssertionError as error:
                # What keyurl-gadget said about itself, where a round
                # could not unplug or plug the key.
                with open(gadget.err_file) as f:
                    said = f.read()[-1500:]
                raise AssertionError(f"{error!r} in the round of {calls}; keyurl-gadget: "
                                     f"{gadget.process.poll()}, {said!r}") from None
            for fault in found:
                faults.append(fault)
                print("    " + fault, flush=True)
            if len(faults) > 20:
                break
    finally:
        figures.show(f"type-{key_type} key, seed {seed}")
        gadget.stop()
    if faults:
        raise AssertionError(f"{len(faults)} faults; the first: {faults[0]}")


# --- a killed holder of the lock ---------------------------------------------------

def killed_holder(build, waiting):
    """A writer killed while it holds the lock (stopped in the middle of a
    long URL written byte by byte to a type-3 key): the kernel drops the lock with the
    process, and the next writer, already waiting or come later, stores its
    record whole right after the killed one's part."""
    gadget = Gadget(build, WORK, "holder", key_type=3)
    try:
        long_url = b"http://killed.example/" + b"k" * 140
        holder = Call(0, "c_host", long_url, 3)
        gadget.since_mark()
        holder.start()
        if not wait_until(lambda: len(gadget.lines()) > 2 * 10, 30):
            raise AssertionError("the holder never got going")
        # Stopped mid-record, it holds the lock for as long as the case needs.
        holder.process.send_signal(signal.SIGSTOP)
        next_call = Call(1, "keyurl", b"http://next.example/", 3)
        if waiting:
            next_call.start()
            time.sleep(0.5)
            equal(next_call.process.poll(), None, "the waiting writer's state before the kill")
        holder.kill()
        holder.process.wait()
        if not waiting:
            next_call.start()
        if not wait_until(next_call.poll, ARGS.hang):
            next_call.kill()
            raise AssertionError(f"the next writer still waits {ARGS.hang} s after the kill")
        equal(next_call.finish(), [], "the next writer's answer")
        equal(next_call.stored, 1, "the next writer stored")
        print(f"    the next writer took {next_call.seconds:.2f} s", flush=True)
        runs = holds(gadget.requests(gadget.since_mark()))
        equal(len(runs), 2, "holds on the wire")
        if runs[0] != holder.expected()[:len(runs[0])] or len(runs[0]) == len(holder.expected()):
            raise AssertionError(f"the killed holder's requests: {runs[0][:6]}...")
        equal(runs[1], next_call.expected(), "the next writer's requests")
        equal(gadget.memory()[320:350], MARKER + bytes([1, 20]) + b"http://next.example/",
              "the record")
    finally:
        gadget.stop()


# --- the soak ------------------------------------------------------------------------

def soak(build, count):
    """One process storing count times: every call stores exactly its record
    and the process holds no more descriptors or memory at the end than
    after its first call."""
    gadget = Gadget(build, WORK, "soak", key_type=0)
    try:
        gadget.since_mark()
        started = time.monotonic()
        p = subprocess.run([ARGS.soak_host, str(count)], env=ENV, capture_output=True,
                           timeout=max(ARGS.hang, count * 0.5))
        seconds = time.monotonic() - started
        out = p.stdout.decode()
        print("    " + out.replace("failed", "    failed").strip().replace("\n", "; "),
              f"({seconds:.1f} s, {seconds / count * 1000:.1f} ms a call)", flush=True)
        equal(p.returncode, 0, "the soak host's status: " + p.stderr.decode())
        figures = {}
        for line in out.splitlines():
            when, *pairs = line.split()
            figures[when] = dict(pair.split("=") for pair in pairs)
        first, last = figures["first"], figures["last"]
        equal(last["fds"], first["fds"], "open descriptors, last against first")
        equal(last["heap_bytes"], first["heap_bytes"], "bytes held from malloc, last against first")
        equal(last["anon_kb"], first["anon_kb"], "resident memory, last against first")
        runs = holds(gadget.requests(gadget.since_mark()))
        equal(len(runs), count, "holds on the wire")
        for i, run in enumerate(runs):
            equal(run, expected_set(f"http://soak.example/{i}", 0), f"call {i}'s requests")
        url = f"http://soak.example/{count - 1}".encode()
        equal(gadget.memory()[320:330 + len(url)], MARKER + bytes([1, len(url)]) + url, "record")
    finally:
        gadget.stop()


def main():
    cases = Cases()
    if ARGS.only in (None, "holder"):
        cases.case("a killed holder: the next writer goes on",
                   killed_holder, ARGS.build, False)
        cases.case("a killed holder: the waiting writer goes on",
                   killed_holder, ARGS.build, True)
    if ARGS.only in (None, "chaos"):
        for key_type in (0, 3):
            cases.case(f"chaos on a type-{key_type} key", schedule, ARGS.build, key_type,
                       ARGS.seed, ARGS.calls)
    if ARGS.only in (None, "soak"):
        cases.case(f"soak: {ARGS.soak} calls in one process", soak, ARGS.build, ARGS.soak)
    return cases.finish()


if __name__ == "__main__":
    sys.exit(main())
