"""Two gadget keys at once, on the two controllers of dummy_hcd num=2, each
with its own serial number and key file: what keyurl-gadget allows and
refuses with two of them, keyurl list showing both, keyurl set --serial and
--all, and keyurl watch with keys plugged in, pulled out (one in the middle of
a write) and plugged in again, its log checked against the gadgets' own
traces. One boot for every case.

usage (in the VM, as root): many_keys_cases.py BUILD_DIR
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import (CONFIGFS_GADGETS, Cases, Gadget, check_record, contains,  # noqa: E402
                        equal, expected_set, key_dir, load_controllers, run, wait_until)

BUILD = sys.argv[1]
GADGET = os.path.join(BUILD, "gadget", "keyurl-gadget")
KEYURL = os.path.join(BUILD, "cli", "keyurl")
WORK = "/tmp/keyurl-many-vm"
RUN_DIR = "/run/keyurl-gadget"
os.makedirs(WORK, exist_ok=True)

UDCS = ["dummy_udc.0", "dummy_udc.1"]
# Key A writes in 8-byte blocks, key B (type 3) byte by byte: a write to B is
# long enough to be cut short.
SERIAL_A, SERIAL_B = "KEYA-0001", "KEYB 0002"
REFUSING_PASSWORD = "0123456789ABCDEF"


class Keys:
    """The two gadgets, as the cases leave them."""

    def __init__(self):
        self.a = self.b = None

    def both(self):
        return [self.a, self.b]

    def stop(self):
        for gadget in self.both():
            if gadget is not None and gadget.process.poll() is None:
                gadget.stop()


KEYS = Keys()


def start_b(name="b", **options):
    return Gadget(BUILD, WORK, name, key_type=3, udc=UDCS[1], serial=SERIAL_B,
                  key_file=os.path.join(key_dir(), "b.key"), **options)


def files_of(gadget):
    with open(gadget.key_file, "rb") as f:
        return f.read()


def unchanged(gadget, before_file, what):
    """The key file byte for byte as it was, and nothing on the wire."""
    equal(files_of(gadget), before_file, what + ": the key file")
    equal(gadget.since_mark(), [], what + ": reports on the wire")


def wrote(gadget, url, key_type, what):
    lines = gadget.since_mark()
    equal([r.key() for r in gadget.requests(lines)], expected_set(url, key_type),
          what + ": requests on the wire")
    check_record(gadget.memory(), url, what + ": memory")


def keyurl(*args, timeout=120):
    return run([KEYURL, *args], timeout=timeout)


# --- keyurl-gadget with two controllers ---------------------------------------

def first_key_alone():
    KEYS.a = Gadget(BUILD, WORK, "a", key_type=0, udc=UDCS[0], serial=SERIAL_A)
    equal(os.listdir(CONFIGFS_GADGETS), ["keyurl-dummy_udc.0"], "configfs")


def its_key_file_is_not_shared():
    """A second gadget on the free controller, given the first one's key file:
    refused, so that two keys never share one memory."""
    p = subprocess.run([GADGET, "--udc", UDCS[1], "--serial", SERIAL_B,
                        "--key-file", KEYS.a.key_file], capture_output=True, timeout=60)
    equal(p.returncode, 1, "exit status")
    contains(p.stderr.decode(), f"The key file {KEYS.a.key_file} is in use by keyurl-gadget",
             "why")
    equal(os.listdir(CONFIGFS_GADGETS), ["keyurl-dummy_udc.0"], "configfs")


def two_keys_side_by_side():
    KEYS.b = start_b()
    equal(sorted(os.listdir(CONFIGFS_GADGETS)), ["keyurl-dummy_udc.0", "keyurl-dummy_udc.1"],
          "configfs")
    for gadget in KEYS.both():
        with open(gadget.udc_file()) as f:
            equal(f.read().strip(), gadget.udc, "the controller bound")
    with open("/proc/self/mounts") as f:
        mounts = sorted(line.split()[1] for line in f if " functionfs " in line)
    equal(mounts, [f"{RUN_DIR}/{udc}.ffs" for udc in UDCS], "FunctionFS mounts")
    for gadget in KEYS.both():
        equal(len(gadget.memory()), 2048, "key file of " + gadget.serial)
    if KEYS.a.node == KEYS.b.node:
        raise AssertionError("both keys have the node " + KEYS.a.node)


def a_second_run_on_a_controller_in_use_is_refused():
    for udc in UDCS:
        p = subprocess.run([GADGET, "--udc", udc, "--serial", "OTHER",
                            "--key-file", os.path.join(key_dir(), "other.key")],
                           capture_output=True, timeout=60)
        equal(p.returncode, 1, udc + ": exit status")
        contains(p.stderr.decode(),
                 f"Another keyurl-gadget is running (it holds {RUN_DIR}/{udc}.lock)", udc + ": why")
    equal(sorted(os.listdir(CONFIGFS_GADGETS)), ["keyurl-dummy_udc.0", "keyurl-dummy_udc.1"],
          "configfs")
    for gadget in KEYS.both():
        equal(os.path.exists(gadget.node), True, gadget.serial + " still there")


def list_shows_both():
    status, out, err = keyurl("list")
    equal(status, 0, "exit status: " + err)
    print("    " + out.rstrip().replace("\n", "\n    "), flush=True)
    for gadget in KEYS.both():
        lines = [line for line in out.splitlines() if line.startswith(gadget.node + " ")]
        equal(len(lines), 1, f"lines of {gadget.node} in {out!r}")
        contains(lines[0], "  serial " + gadget.serial + "  ", "the serial")
    status, out, err = keyurl("list", "--json")
    equal(status, 0, "exit status: " + err)
    serials = sorted(entry["serial"] for entry in json.loads(out)["keys"])
    equal(serials, sorted([SERIAL_A, SERIAL_B]), "serials in --json")


# --- set --serial and --all -----------------------------------------------------

def set_by_serial_writes_that_key_only():
    for target, other, url in ((KEYS.a, KEYS.b, "http://serial-a.example/"),
                               (KEYS.b, KEYS.a, "http://serial-b.example/")):
        for gadget in KEYS.both():
            gadget.since_mark()
        before = files_of(other)
        status, out, err = keyurl("set", url, "--serial", target.serial)
        equal(status, 0, f"{target.serial}: exit status ({out}{err})")
        contains(out, "Serial number: " + target.serial + "\n", target.serial + ": the key named")
        wrote(target, url, 3 if target is KEYS.b else 0, target.serial)
        unchanged(other, before, f"{other.serial} while {target.serial} was written")


def set_by_serial_of_no_key_fails():
    for gadget in KEYS.both():
        gadget.since_mark()
    before = [files_of(gadget) for gadget in KEYS.both()]
    status, out, err = keyurl("set", "http://nobody.example/", "--serial", "NO-SUCH-KEY")
    if status == 0:
        raise AssertionError("stored with a serial no key has: " + out)
    contains(err, "No key has the serial number NO-SUCH-KEY; the keys plugged in are ", "why")
    for gadget in KEYS.both():
        contains(err, f"{gadget.node} (serial {gadget.serial})", "the keys named")
    for gadget, file in zip(KEYS.both(), before):
        unchanged(gadget, file, gadget.serial)


def set_all_writes_both():
    url = "http://all.example/"
    for gadget in KEYS.both():
        gadget.since_mark()
    status, out, err = keyurl("set", url, "--all")
    equal(status, 0, f"exit status ({out}{err})")
    for gadget, key_type in ((KEYS.a, 0), (KEYS.b, 3)):
        wrote(gadget, url, key_type, gadget.serial)
        line = [line for line in out.splitlines() if gadget.serial in line]
        equal(len(line), 1, f"{gadget.serial}'s line in {out!r}")
        contains(line[0], "stored", gadget.serial + "'s line")
    contains(out, "2 of 2 keys stored", "summary")


def set_all_with_a_key_refusing():
    """Key B restarted with another write password: --all stores A, says B
    failed, and exits nonzero."""
    KEYS.b.stop()
    KEYS.b = start_b("b-refusing", password=REFUSING_PASSWORD)
    try:
        url = "http://all-but-one.example/"
        KEYS.a.since_mark()
        before_b = files_of(KEYS.b)
        status, out, err = keyurl("set", url, "--all")
        if status == 0:
            raise AssertionError("exit status 0 with a key refusing: " + out)
        wrote(KEYS.a, url, 0, SERIAL_A)
        equal(files_of(KEYS.b), before_b, "the refusing key's file")
        for serial, word in ((SERIAL_A, "stored"), (SERIAL_B, "failed")):
            line = [line for line in (out + err).splitlines() if serial in line]
            equal(len(line), 1, f"{serial}'s line in {out + err!r}")
            contains(line[0], word, serial + "'s line")
        contains(out, "1 of 2 keys stored", "summary")
    finally:
        KEYS.b.stop()
        KEYS.b = start_b("b-again", password="3A7C5E913A7C5E91")


# --- watch --------------------------------------------------------------------

class Watch:
    def __init__(self, url, count, log, *extra):
        self.out = open(os.path.join(WORK, "watch.out"), "w+")
        self.process = subprocess.Popen(
            [KEYURL, "watch", url, "--count", str(count), "--log", log, *extra],
            stdout=self.out, stderr=subprocess.STDOUT,
            env={"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"})

    def text(self):
        self.out.seek(0)
        return self.out.read()

    def wait_for(self, predicate, timeout, what):
        """Waits for predicate; fails at once when watch has ended first."""
        if not wait_until(lambda: predicate() or self.process.poll() is not None, timeout) \
                or not predicate():
            raise AssertionError(f"{what}: {self.text()}")

    def lines_with(self, word):
        """A key's lines: its time, then what came of it."""
        return [line for line in self.text().splitlines() if re.match(rf"\S+  {word}  ", line)]


def log_records(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line) for line in f if line.strip()]


def watch_plugs_and_pulls():
    """keyurl watch --again with both keys unplugged at its start, then: A
    plugged (stored), B plugged (stored), A pulled and plugged back (stored
    again), B pulled and plugged back, pulled once more in the middle of the
    write (failed), and plugged back (stored). Each plug writes its key once;
    the log has one line per write, in order, naming the key's serial and
    the URL's bytes, and each gadget's trace holds exactly those writes."""
    url = "https://" + "w" * 60 + ".example/"
    for gadget in KEYS.both():
        gadget.unplug()
    wait_until(lambda: all(gadget.gone() for gadget in KEYS.both()), 10)
    for gadget in KEYS.both():
        gadget.since_mark()
    log = os.path.join(WORK, "watch.log")
    if os.path.exists(log):
        os.remove(log)
    events = []  # (gadget, stored?) in order, with the trace of each plug
    traces = []
    watch = Watch(url, 6, log, "--again")
    try:
        watch.wait_for(lambda: "Waiting for keys" in watch.text(), 20, "watch did not start")

        def plug_and_wait(gadget, stored=True):
            gadget.plug()
            n = len(log_records(log)) + 1
            watch.wait_for(lambda: len(log_records(log)) >= n, 120, "no log line for " + gadget.serial)
            events.append((gadget, stored))
            traces.append(gadget.since_mark())

        def pull(gadget):
            gadget.unplug()
            if not wait_until(gadget.gone, 20):
                raise AssertionError(gadget.serial + " did not go away")

        plug_and_wait(KEYS.a)
        plug_and_wait(KEYS.b)
        pull(KEYS.a)
        plug_and_wait(KEYS.a)
        pull(KEYS.b)
        plug_and_wait(KEYS.b)
        pull(KEYS.b)
        # Plugged in and pulled out as soon as its write is under way.
        KEYS.b.plug()
        n = len(log_records(log)) + 1
        byte_writes = lambda: sum(1 for line in KEYS.b.lines()[KEYS.b.mark:]  # noqa: E731
                                  if line.startswith("> 02 11"))
        watch.wait_for(lambda: byte_writes() >= 10, 120, "the write to B did not get going")
        pull(KEYS.b)
        watch.wait_for(lambda: len(log_records(log)) >= n, 60, "no log line for the pulled key")
        events.append((KEYS.b, False))
        traces.append(KEYS.b.since_mark())
        plug_and_wait(KEYS.b)
        status = watch.process.wait(timeout=60)
    finally:
        if watch.process.poll() is None:
            watch.process.kill()
            watch.process.wait()
        for gadget in KEYS.both():
            if not os.path.exists(gadget.node) and gadget.process.poll() is None:
                with open(gadget.udc_file()) as f:
                    if not f.read().strip():
                        gadget.plug()
    text = watch.text()
    print("    " + text.replace("\n", "\n    ").rstrip(), flush=True)
    equal(status, 1, "exit status with a failed key")
    records = log_records(log)
    equal([(r["serial"], r["stored"]) for r in records],
          [(g.serial, stored) for g, stored in events], "the log's keys in order")
    for record, (gadget, stored), lines in zip(records, events, traces):
        what = f"{gadget.serial}, {'stored' if stored else 'pulled'}"
        equal(record["url_hex"].lower(), url.encode().hex(), what + ": url_hex")
        key_type = 3 if gadget is KEYS.b else 0
        sent = [r.key() for r in gadget.requests(lines)]
        want = expected_set(url, key_type)
        if stored:
            equal(sent, want, what + ": the gadget's trace")
        else:
            if not sent or sent != want[:len(sent)] or len(sent) == len(want):
                raise AssertionError(f"{what}: {len(sent)} requests, not a part of the write")
            contains(json.dumps(record), "error", what + ": the log says why")
    for gadget in KEYS.both():
        check_record(gadget.memory(), url, gadget.serial + ": memory at the end")
    equal(len(watch.lines_with("stored")), 5, "stored lines")
    failed = watch.lines_with("failed")
    equal(len(failed), 1, "failed lines")
    contains(failed[0], SERIAL_B, "the failed line names B")
    contains(text, "5 of 6 keys stored", "summary")


def watch_skips_a_key_stored_already():
    """Without --again, a key this run stored is skipped when it is plugged
    back: nothing on its wire, and the log has its one write."""
    url = "http://skip.example/"
    log = os.path.join(WORK, "skip.log")
    for gadget in KEYS.both():
        gadget.unplug()
    wait_until(lambda: all(gadget.gone() for gadget in KEYS.both()), 10)
    for gadget in KEYS.both():
        gadget.since_mark()
    watch = Watch(url, 2, log)
    try:
        watch.wait_for(lambda: "Waiting for keys" in watch.text(), 20, "watch did not start")
        KEYS.a.plug()
        watch.wait_for(lambda: len(log_records(log)) >= 1, 120, "no log line for A")
        wrote(KEYS.a, url, 0, SERIAL_A)
        KEYS.a.unplug()
        wait_until(KEYS.a.gone, 20)
        KEYS.a.plug()
        watch.wait_for(lambda: watch.lines_with("skipped"), 60, "no skipped line")
        equal(KEYS.a.since_mark(), [], "A's wire when plugged back")
        KEYS.b.plug()
        status = watch.process.wait(timeout=120)
    finally:
        if watch.process.poll() is None:
            watch.process.kill()
            watch.process.wait()
    equal(status, 0, "exit status: " + watch.text())
    wrote(KEYS.b, url, 3, SERIAL_B)
    equal([r["serial"] for r in log_records(log)], [SERIAL_A, SERIAL_B], "the log")
    contains(watch.lines_with("skipped")[0], SERIAL_A, "the skipped line")


def main():
    cases = Cases()
    load_controllers(len(UDCS))
    try:
        cases.case("the first key on the first controller", first_key_alone)
        cases.case("its key file is not shared with a second gadget", its_key_file_is_not_shared)
        if KEYS.a is None:
            return cases.finish()
        cases.case("two keys on two controllers", two_keys_side_by_side)
        if KEYS.b is None:
            return cases.finish()
        cases.case("a second run on a controller in use is refused",
                   a_second_run_on_a_controller_in_use_is_refused)
        cases.case("keyurl list shows both serials", list_shows_both)
        cases.case("set --serial writes that key only", set_by_serial_writes_that_key_only)
        cases.case("set --serial of no key fails", set_by_serial_of_no_key_fails)
        cases.case("set --all writes both", set_all_writes_both)
        cases.case("set --all with a key refusing", set_all_with_a_key_refusing)
        cases.case("watch: plugged, pulled mid-write, plugged again", watch_plugs_and_pulls)
        cases.case("watch skips a key stored already", watch_skips_a_key_stored_already)
    finally:
        KEYS.stop()
    for gadget in KEYS.both():
        if gadget is not None:
            contains(open(gadget.err_file).read(), "stopped", gadget.serial + "'s last line")
    equal(os.listdir(CONFIGFS_GADGETS), [], "configfs after the gadgets")
    return cases.finish()


if __name__ == "__main__":
    sys.exit(main())
