"""Many writers, pulled keys and killed processes for keyurl.dll on Wine's own
HID stack, against the gadget key: x64 and x86 hosts writing at once, the
key unplugged and plugged in again, a writer ended with TerminateProcess
mid-write, and now and then keyurl.exe. Each round is checked as on Linux
(chaos_support.py): a call that stored owns exactly its record's run on the
wire, every run starts one call's record, the key's memory is what the wire
wrote, every answer's message is the right one, and no call takes longer than
the hang bound.

A writer is ended only when it writes alone: "ex_sim" is a semaphore, which
has no owner, so a holder ended mid-write leaves it taken for every process
that already waits on it (see the killed-holder cases before the schedule,
which show both sides of that).

usage (in the VM, as root, through wine-vm.sh):
  chaos_wine.py BUILD_DIR PREFIX_TEMPLATE X64_HOST_DIR X86_HOST_DIR
                [--seed N] [--calls N] [--hang SECONDS]
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import (LENGTH_MESSAGE, MARKER, SUCCESS, WRITE_FAILURE,  # noqa: E402
                        Cases, Gadget, equal, expected_set, wait_until)
from wine_support import (WINE32, WINE64, HidrawNodes, Wine, WindowsHost,  # noqa: E402
                          kernel_log_summary, wait_for_listing)
from chaos_support import Figures, holds, owners, replay  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("template")
parser.add_argument("x64")
parser.add_argument("x86")
parser.add_argument("--seed", type=int, default=18)
parser.add_argument("--calls", type=int, default=16, help="calls per key type")
parser.add_argument("--hang", type=float, default=240)
ARGS = parser.parse_args()

WORK = "/tmp/keyurl-wine-chaos"
URL_LIMIT, LENGTH_LIMIT = 165, 255
KEYURL_EXE = os.path.join(os.path.dirname(os.path.abspath(ARGS.x64)), "keyurl.exe")
LOADERS = {"x64": (WINE64, ARGS.x64), "x86": (WINE32, ARGS.x86)}


class Writer:
    """A host process kept running, with its Windows process ID."""

    def __init__(self, wine, arch, name):
        loader, folder = LOADERS[arch]
        self.host = WindowsHost(wine, arch, loader, folder)
        self.name = name
        self.pid = int(dict(f.split("=") for f in self.host.ready.split()[2:])["pid"])


class Call:
    def __init__(self, number, writer, url, key_type):
        self.number, self.writer, self.url, self.key_type = number, writer, url, key_type
        self.stored = None
        self.killed = self.hung = False
        self.seconds = 0.0
        self.process = None

    def expected(self):
        return None if len(self.url) > URL_LIMIT else expected_set(self.url, self.key_type)

    def start(self, wine):
        self.started = time.monotonic()
        if self.writer is None:  # keyurl.exe, a process of its own
            self.process = subprocess.Popen([WINE64, KEYURL_EXE, "--json", "set", "--", self.url],
                                            env=wine.env, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
        else:
            self.writer.host.send(f"set {self.url.hex() or '-'} -")

    def finish(self):
        """Waits for the answer; returns the call's faults."""
        try:
            if self.writer is None:
                out, _ = self.process.communicate(timeout=ARGS.hang)
                answer = json.loads(out.decode("utf-8", "replace"))
                self.stored = 1 if answer["stored"] else 0
                message = answer["message"]
            else:
                text = self.writer.host.line(timeout=ARGS.hang)
                if not text.startswith("set "):
                    return [f"answered {text!r}"]
                fields = dict(f.split("=", 1) for f in text.split()[1:])
                self.stored = int(fields["result"])
                raw = bytes.fromhex(fields["message"])
                message = raw[:raw.index(0)].decode("gbk") if 0 in raw else repr(raw)
        except (AssertionError, subprocess.TimeoutExpired) as error:
            if self.killed:
                return []
            self.hung = True
            return [f"no answer in {ARGS.hang} s: {str(error).splitlines()[0]}"]
        except (ValueError, KeyError) as error:
            return [f"unreadable answer: {error}"]
        finally:
            self.seconds = time.monotonic() - self.started
        if self.stored == 1:
            return [] if message == SUCCESS else [f"stored with the message {message!r}"]
        want = LENGTH_MESSAGE if len(self.url) > LENGTH_LIMIT else WRITE_FAILURE
        return [] if message == want else [f"not stored, with the message {message!r}"]

    def __repr__(self):
        who = self.writer.name if self.writer else "keyurl.exe"
        return f"call {self.number} ({who}, {len(self.url)} bytes)"


def random_url(rng, text_only):
    length = rng.choice([rng.randint(0, URL_LIMIT)] * 6 + [rng.randint(URL_LIMIT + 1, 256)])
    if text_only:  # keyurl.exe takes its URL as text on the command line
        return bytes(rng.randint(0x21, 0x7E) for _ in range(length))
    return bytes(rng.randint(1, 255) for _ in range(length))


def wait_for_key(writers, gadget, timeout=120):
    """Every writer's Wine lists the key; a wait that cannot succeed ends
    early, saying what the guest saw (wine_support.wait_for_listing)."""
    for writer in writers:
        wait_for_listing(writer.host, True, gadget, timeout)


# --- a killed holder ---------------------------------------------------------------

def killed_holder(wine, gadget, writers, waiting):
    """One host ended with TerminateProcess while its SetWebAddr holds
    "ex_sim" (a long URL written byte by byte to a type-3 key). With no other
    process waiting the semaphore goes with its last handle, and the next
    call makes it anew and stores. With a process waiting, the semaphore
    stays taken: the waiter is shown either storing or still waiting, and
    once it is ended too the next call stores."""
    holder, second, third = writers[0], writers[1], writers[2]
    wait_for_key(writers, gadget)
    gadget.since_mark()
    holder_url = b"http://killed.example/" + b"k" * 140
    holder.host.send("set " + holder_url.hex() + " -")
    # Ten of the holder's own requests and their answers, after the mark: it
    # holds "ex_sim" and is well into its record.
    if not wait_until(lambda: len(gadget.lines()) - gadget.mark > 2 * 10, 120):
        raise AssertionError("the holder never got going")
    # The holder is stopped mid-record, holding "ex_sim", so that it cannot
    # finish its record while a waiter comes; it is continued only after
    # TerminateProcess, to die of it.
    os.kill(holder.host.process.pid, signal.SIGSTOP)
    waiter_url, waiter_stored = b"http://waiting.example/", False
    if waiting:
        second.host.send("set " + waiter_url.hex() + " -")
        time.sleep(3)
    third.host.send(f"terminate {holder.pid}")
    time.sleep(0.5)
    os.kill(holder.host.process.pid, signal.SIGCONT)
    equal(third.host.line(timeout=60), "terminated result=1 error=0", "TerminateProcess")
    holder.host.process.wait(timeout=60)
    if waiting:
        try:
            # A write takes a few seconds here; a waiter that still waits
            # 20 s after the holder ended waits for a count nobody returns.
            text = second.host.line(timeout=20)
            print(f"    the waiter after the holder was ended: {text[:40]}", flush=True)
            waiter_stored = text.startswith("set result=1 ")
        except AssertionError:
            print("    the waiter still waits 20 s after the holder was ended: the semaphore "
                  "stays taken", flush=True)
            third.host.send(f"terminate {second.pid}")
            equal(third.host.line(timeout=60), "terminated result=1 error=0", "TerminateProcess")
            second.host.process.wait(timeout=60)
    # Whether the holder was cut off mid-record, and so whether a waiter
    # that went on had the semaphore back from a process that never released it.
    runs = holds(gadget.requests(gadget.since_mark()))
    full = expected_set(holder_url, 3)
    if not runs or runs[0] != full[:len(runs[0])]:
        raise AssertionError(f"the first hold is not the holder's: {runs[:1]}")
    print(f"    the holder's hold: {len(runs[0])} of {len(full)} requests sent "
          f"before it was ended; {len(runs) - 1} later holds", flush=True)
    if len(runs[0]) >= len(full):
        raise AssertionError("the holder finished its record before it was ended")
    # Only a waiter that said it stored may have written, and then its whole
    # record after the holder's.
    if runs[1:] != ([expected_set(waiter_url, 3)] if waiter_stored else []):
        raise AssertionError(f"after the holder (waiter stored: {waiter_stored}) "
                             f"the key saw {runs[1:]}")
    started = time.monotonic()
    answer = third.host.set_web_addr("http://next.example/", "")
    print(f"    the next call: result {answer['result']} in {time.monotonic() - started:.1f} s",
          flush=True)
    equal(answer["result"], 1, "the next call's result")
    runs = holds(gadget.requests(gadget.since_mark()))
    equal(runs[-1], expected_set("http://next.example/", 3), "the next call's requests")
    equal(gadget.memory()[320:350], MARKER + bytes([1, 20]) + b"http://next.example/", "record")


# --- the schedule -------------------------------------------------------------------

def schedule(wine, gadget, writers, key_type):
    rng = random.Random(ARGS.seed * 10 + key_type)
    figures = Figures()
    faults = []
    number = 0
    spare = {"x64": 0, "x86": 0}
    while number < ARGS.calls:
        wait_for_key(writers[:1], gadget)
        size = min(rng.randint(1, 3), ARGS.calls - number)
        chosen = rng.sample(writers, size)
        calls = []
        for writer in chosen:
            if rng.random() < 0.1:
                writer = None
            calls.append(Call(number, writer, random_url(rng, writer is None), key_type))
            number += 1
        unplug_at = rng.uniform(0, 5) if rng.random() < 0.25 else None
        kill = calls[0] if size == 1 and calls[0].writer and rng.random() < 0.3 else None
        kill_at = rng.uniform(0.5, 6)

        gadget.since_mark()
        before = gadget.memory()
        for call in calls:
            call.start(wine)
        started = time.monotonic()
        unplugged = False
        while (unplug_at is not None and not unplugged) or kill is not None:
            now = time.monotonic() - started
            if unplug_at is not None and not unplugged and now >= unplug_at:
                gadget.unplug()
                unplugged = True
                figures.unplugs += 1
            if kill is not None and now >= kill_at:
                killer = next(w for w in writers if w is not kill.writer)
                killer.host.send(f"terminate {kill.writer.pid}")
                if killer.host.line(timeout=60).startswith("terminated result=1"):
                    kill.killed = True
                    figures.kills += 1
                kill = None
            time.sleep(0.05)
        for call in calls:
            figures.calls += 1
            found = call.finish()
            figures.took(call)
            faults += [f"{call}: {f}" for f in found]
        if unplugged:
            wait_until(gadget.gone, 20)
            gadget.plug()
        for call in calls:
            if call.killed:
                call.writer.host.process.wait(timeout=60)
                arch = call.writer.host.arch
                spare[arch] += 1
                writers[writers.index(call.writer)] = Writer(wine, arch, f"{arch}-{spare[arch]}")

        runs = holds(gadget.requests(gadget.since_mark()))
        given = owners(runs, calls)
        if given is None:
            shown = "; ".join(f"run {i}: {r[:4]}" for i, r in enumerate(runs))
            faults.append(f"the wire does not split into one run per call: {shown}")
            given = {}
        owned = {id(c) for c in given.values()}
        for call in calls:
            if call.killed:
                figures.failed("terminated")
            elif call.hung:
                figures.hangs += 1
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
        if gadget.memory()[:512] != replay(before, runs)[:512]:
            faults.append("the key's memory is not what the requests on the wire wrote")
        for fault in faults[len(faults) - 3:]:
            print("    " + fault, flush=True)
        if any(c.hung for c in calls):
            break
    figures.show(f"type-{key_type} key, seed {ARGS.seed}")
    if faults:
        raise AssertionError(f"{len(faults)} faults; the first: {faults[0]}")


def main():
    cases = Cases()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    nodes = HidrawNodes()
    wine = Wine(WORK, ARGS.template)
    wine.start()
    writers = [Writer(wine, arch, f"{arch}-{n}") for arch in ("x64", "x86") for n in "ab"]
    gadget = Gadget(ARGS.build, WORK, "wine-chaos", key_type=3)
    try:
        cases.case("killed holder, nobody waiting: the next call stores",
                   killed_holder, wine, gadget, writers, False)
        for i, w in enumerate(writers):
            if w.host.process.poll() is not None:
                writers[i] = Writer(wine, w.host.arch, w.name + "'")
        cases.case("killed holder, a waiter: what Wine does",
                   killed_holder, wine, gadget, writers, True)
        for i, w in enumerate(writers):
            if w.host.process.poll() is not None:
                writers[i] = Writer(wine, w.host.arch, w.name + "''")
        cases.case("chaos, x64 and x86 at once, type-3 key", schedule, wine, gadget, writers, 3)
        gadget.stop()
        gadget = Gadget(ARGS.build, WORK, "wine-chaos0", key_type=0)
        cases.case("chaos, x64 and x86 at once, type-0 key", schedule, wine, gadget, writers, 0)
    finally:
        gadget.stop()
        for w in writers:
            if w.host.process.poll() is None:
                w.host.quit()
        wine.stop()
        nodes.stop()
    kernel_log_summary(cases.failed)
    return cases.finish()


if __name__ == "__main__":
    sys.exit(main())
