"""The Linux port on a real kernel: keyurl, libkeyurl.so from C and from
Python, against the gadget key through dummy_hcd, usbhid and hidraw. Each
case checks the reports on the wire (the gadget's log) and the key's memory,
not only exit codes.

usage (in the VM, as root): linux_cases.py BUILD_DIR C_HOST
"""
import ctypes
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import (LENGTH_MESSAGE, MARKER, PASSWORD, SUCCESS, WRITE_FAILURE, QUERY,  # noqa: E402
                        Cases, Gadget, Request, contains, equal, expected_set, key_dir, key_node,
                        run, wait_until)

BUILD, C_HOST = sys.argv[1], sys.argv[2]
KEYURL = os.path.join(BUILD, "cli", "keyurl")
LIBRARY = os.path.join(BUILD, "platform", "linux", "libkeyurl.so.1")
# Not under /tmp: a case mounts another /tmp over it.
WORK = "/run/keyurl-vm"
os.makedirs(WORK, exist_ok=True)
# A Debian system has /run/lock; the cases about systems without it take it
# away themselves.
os.makedirs("/run/lock", exist_ok=True)
os.chmod("/run/lock", 0o1777)

URL20 = "http://example.com/a"          # 20 bytes
URL165 = "https://" + "k" * 153 + ".cn/"  # 165 bytes
assert len(URL20) == 20 and len(URL165) == 165


def check_record(memory, url, what):
    url = url.encode()
    equal(memory[320:328], MARKER, what + ": marker")
    equal(memory[328], 1, what + ": flag")
    equal(memory[329], len(url), what + ": length")
    equal(memory[330:330 + len(url)], url, what + ": URL")


REPORT_LENGTH = 21  # the key's feature report, report ID included


def check_reports(requests, what):
    """Each report whole as it crossed the bus: the key's length, report ID
    2, the password, the data, zeros to its end."""
    for r in requests:
        equal(len(r.report), REPORT_LENGTH, f"{what}: length of the report of {r}")
        equal(r.report[0], 2, f"{what}: report ID of {r}")
        if r.command == 0x05:
            fields = 2
        else:
            equal(bytes(r.password), PASSWORD, f"{what}: password bytes of {r}")
            fields = 13 + (len(r.data) if r.command == 0x13 else 0)
        equal(bytes(r.report[fields:]), bytes(REPORT_LENGTH - fields), f"{what}: padding of {r}")


def check_wire(gadget, lines, want, what):
    requests = gadget.requests(lines)
    equal([r.key() for r in requests], want, what + ": requests on the wire")
    check_reports(requests, what)
    answers = [line for line in lines if line.startswith("< ")]
    equal(len(answers), len(requests), what + ": one answer read per request")


def keyurl_set(gadget, url, key_type, *extra, path_given=False):
    """keyurl set url: stored, the success message, the key's path, and
    exactly the expected commands on the wire, and the record in memory."""
    gadget.since_mark()
    # An empty address is stored only when asked for by --empty.
    status, out, err = run([KEYURL, *extra, "set", url if url else "--empty"])
    equal(status, 0, f"exit status ({err})")
    contains(out, SUCCESS, "stdout")
    if not path_given:
        contains(out, "Key: " + gadget.node, "stdout")
    check_wire(gadget, gadget.since_mark(), expected_set(url, key_type), "set")
    check_record(gadget.memory(), url, "memory")
    return out


def refused_before_the_wire(gadget, url, message):
    gadget.since_mark()
    before = gadget.memory()
    status, out, err = run([KEYURL, "set", url])
    equal(status, 1, "exit status")
    contains(err, message, "stderr")
    equal(gadget.since_mark(), [], "reports on the wire")
    equal(gadget.memory(), before, "memory")


def c_host(gadget):
    gadget.since_mark()
    status, out, err = run([C_HOST, URL20, ""])
    equal(status, 0, "host status " + err)
    stored, message, path = out.split()
    equal(stored, "1", "SetWebAddr")
    equal(bytes.fromhex(message).decode("gbk"), SUCCESS, "message")
    equal(path, gadget.node, "path buffer filled by discovery")
    check_wire(gadget, gadget.since_mark(), expected_set(URL20, 0), "C host")
    check_record(gadget.memory(), URL20, "memory")


def python_host(gadget):
    gadget.since_mark()
    library = ctypes.CDLL(LIBRARY)
    path = ctypes.create_string_buffer(260)
    message = ctypes.create_string_buffer(42)
    url = b"http://ctypes.example/"
    equal(library.SetWebAddr(url, path, message), 1, "SetWebAddr")
    equal(message.value.decode("gbk"), SUCCESS, "message")
    equal(path.value.decode(), gadget.node, "path")
    check_wire(gadget, gadget.since_mark(), expected_set(url, 0), "ctypes")
    check_record(gadget.memory(), url.decode(), "memory")
    # The path now given: no discovery, the same commands.
    equal(library.SetWebAddr(b"http://ctypes.example/2", path, message), 1, "second call")
    check_wire(gadget, gadget.since_mark(), expected_set(b"http://ctypes.example/2", 0), "again")


def hidraw_fds(pid="self"):
    fds = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("/dev/hidraw"):
            fds.append(target)
    return fds


def kept_descriptor(gadget):
    """One process calling again and again: the key's node stays open between
    calls (the driver keeps the key started), no program the process starts
    inherits it, a forked child writes too, and an unplugged key is let go;
    plugged in again it may come back under another node, where discovery
    finds it, while the old path fails cleanly."""
    library = ctypes.CDLL(LIBRARY)
    message = ctypes.create_string_buffer(42)
    path = ctypes.create_string_buffer(260)
    equal(library.SetWebAddr(b"http://kept.example/1", path, message), 1, "first call")
    equal(hidraw_fds(), [gadget.node], "descriptors of the node kept by this process")
    equal(library.SetWebAddr(b"http://kept.example/2", path, message), 1, "second call")
    equal(hidraw_fds(), [gadget.node], "still one kept descriptor")

    child = subprocess.run(["/bin/sh", "-c", "ls -l /proc/$$/fd"], capture_output=True, text=True)
    if "hidraw" in child.stdout:
        raise AssertionError("a started program inherited the key's node:\n" + child.stdout)

    gadget.since_mark()
    pid = os.fork()
    if pid == 0:
        child_path = ctypes.create_string_buffer(260)
        os._exit(0 if library.SetWebAddr(b"http://forked.example/", child_path, message) == 1 else 1)
    equal(os.waitpid(pid, 0)[1], 0, "the forked child's call")
    check_wire(gadget, gadget.since_mark(), expected_set(b"http://forked.example/", 0), "forked")
    equal(library.SetWebAddr(b"http://kept.example/3", path, message), 1, "the parent after the fork")
    check_record(gadget.memory(), "http://kept.example/3", "memory")

    # Unplugged: the next call fails and lets the gone key's descriptor go.
    gadget.unplug()
    equal(wait_until(gadget.gone, 10), True, "the node goes away")
    equal(library.SetWebAddr(b"http://kept.example/4", path, message), 0, "a call while unplugged")
    equal(hidraw_fds(), [], "the gone key's descriptor let go")
    gadget.plug()
    fresh = ctypes.create_string_buffer(260)
    gadget.since_mark()
    equal(library.SetWebAddr(b"http://kept.example/5", fresh, message), 1, "after the replug")
    equal(fresh.value.decode(), gadget.node, "discovery finds the key where it is now")
    check_wire(gadget, gadget.since_mark(), expected_set(b"http://kept.example/5", 0), "replugged")

    # Unplugged and plugged in again with no call between: the kept
    # descriptor still holds the old node's number, so the key comes back
    # under another node. The old path fails cleanly, discovery finds it.
    old = fresh.value
    gadget.unplug()
    equal(wait_until(gadget.gone, 10), True, "the node goes away again")
    gadget.plug()
    if gadget.node.encode() == old:
        raise AssertionError(f"the key came back as {old.decode()}, which the kept descriptor holds")
    print(f"    the key came back as {gadget.node} (was {old.decode()})", flush=True)
    gadget.since_mark()
    equal(library.SetWebAddr(b"http://kept.example/6", fresh, message), 0, "the stale path")
    equal(gadget.requests(gadget.since_mark()), [], "nothing on the wire for the stale path")
    equal(hidraw_fds(), [], "the gone key's descriptor let go at the stale open")
    moved = ctypes.create_string_buffer(260)
    equal(library.SetWebAddr(b"http://kept.example/7", moved, message), 1, "at the new node")
    equal(moved.value.decode(), gadget.node, "discovery finds the moved key")
    check_record(gadget.memory(), "http://kept.example/7", "memory")


def trace_and_json(gadget):
    gadget.since_mark()
    status, out, err = run([KEYURL, "--trace", "set", URL20])
    equal(status, 0, "exit status " + err)
    traced = [line for line in out.splitlines() if line[:2] in ("> ", "< ")]
    wire = gadget.since_mark()
    # What keyurl says it sent and read is what crossed the bus, byte for
    # byte, and what it says it sent is the write's own requests.
    equal([t.upper() for t in traced], [w.upper() for w in wire], "keyurl's trace against the wire")
    check_wire(gadget, traced, expected_set(URL20, 0), "the trace")
    check_wire(gadget, wire, expected_set(URL20, 0), "the wire")
    status, out, err = run([KEYURL, "--json", "--trace", "set", URL20])
    equal(status, 0, "exit status " + err)
    answer = json.loads(out)
    equal(answer["stored"], True, "stored")
    equal(answer["message"], SUCCESS, "message")
    equal(answer["device"], gadget.node, "device")
    equal(answer["url"], URL20, "url")
    equal([t.upper() for t in answer["trace"]], [w.upper() for w in gadget.since_mark()],
          "json trace against the wire")
    check_wire(gadget, answer["trace"], expected_set(URL20, 0), "the json trace")
    check_record(gadget.memory(), URL20, "memory")


def four_writers(gadget):
    """Four processes at once: all store, and the blocks of each one's URL
    (written under one hold of the lock) are not cut into by another's."""
    gadget.since_mark()
    # Every 8-byte block of a URL names its writer.
    urls = [f"http://{n}" + str(n) * 32 for n in range(4)]
    assert len({len(u) for u in urls}) == 1
    env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"}
    processes = [subprocess.Popen([KEYURL, "set", u], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for u in urls]
    for p in processes:
        out, err = p.communicate(timeout=120)
        equal(p.returncode, 0, "a writer's status " + err.decode())
    requests = gadget.requests(gadget.since_mark())
    for u in urls:
        mine = [i for i, r in enumerate(requests)
                if r.command == 0x13 and r.address >= 330
                and u.encode()[r.address - 330:r.address - 330 + len(r.data)] == bytes(r.data)]
        want = len(expected_set(u, 0)) - 4
        equal(len(mine), want, f"URL blocks of {u}")
        equal(mine, list(range(mine[0], mine[0] + want)), f"{u}: blocks in one run")
    equal(sum(1 for r in requests if r.key() == QUERY), 4, "type queries")
    memory = gadget.memory()
    stored = memory[330:330 + len(urls[0])].decode()
    contains(urls, stored, "a whole URL in memory")
    check_record(memory, stored, "memory")


def no_lock_directory(gadget):
    """An initramfs, a container, a cron job: no /run/lock, no
    XDG_RUNTIME_DIR, the C locale. The write works and the message reads as
    UTF-8; every user comes to the same lock file."""
    subprocess.run(["rm", "-rf", "/run/lock"], check=True)
    minimal = {"PATH": "/usr/bin:/bin"}
    try:
        for lock_dir in ("/dev/shm", "/tmp"):
            gadget.since_mark()
            status, out, err = run([KEYURL, "set", URL20], env=minimal)
            equal(status, 0, f"status with the lock in {lock_dir}: {err}")
            equal(out.splitlines()[0], SUCCESS, "the message in UTF-8 in the C locale")
            check_wire(gadget, gadget.since_mark(), expected_set(URL20, 0), "set")
            check_record(gadget.memory(), URL20, "memory")
            equal(os.path.exists(lock_dir + "/ex_sim.lock"), True, "lock file in " + lock_dir)
            equal(os.stat(lock_dir + "/ex_sim.lock").st_mode & 0o777, 0o644, "lock file mode")
            if lock_dir == "/dev/shm":
                subprocess.run(["umount", "/dev/shm"], check=True)
        # No lock to be had: no directory is shared (the first there, the
        # bare /dev/shm of devtmpfs, is named), and the user is not root.
        # /tmp is made private in place, not covered by another mount: a
        # checkout under /tmp is shown in the guest on top of it.
        os.remove("/tmp/ex_sim.lock")
        os.chmod("/tmp", 0o755)
        os.chmod(gadget.node, 0o666)
        gadget.since_mark()
        before = gadget.memory()
        status, out, err = run([KEYURL, "set", "http://nobody.example/"], env=minimal, user="nobody")
        equal(status, 1, "status without a lock")
        contains(err, "The key lock /dev/shm/ex_sim.lock cannot be opened: Permission denied.",
                 "stderr")
        contains(err, WRITE_FAILURE, "the box on stderr, in UTF-8")
        equal(gadget.requests(gadget.since_mark()), [], "nothing on the wire without the lock")
        equal(gadget.memory(), before, "memory without the lock")
    finally:
        os.chmod("/tmp", 0o1777)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "shm", "/dev/shm"])
        os.chmod(gadget.node, 0o600)
        os.makedirs("/run/lock", exist_ok=True)
        os.chmod("/run/lock", 0o1777)


def fifo_at_the_lock(gadget):
    """Another user's FIFO at the lock's path, on the real kernel: keyurl set
    does not block opening it, fails at once, says what the file is and
    whose, and sends nothing."""
    lock = "/run/lock/ex_sim.lock"
    if os.path.lexists(lock):
        os.remove(lock)
    status, out, err = run([sys.executable, "-c", f"import os; os.mkfifo({lock!r}, 0o666)"],
                           user="nobody")
    equal(status, 0, "mkfifo as nobody: " + err)
    try:
        gadget.since_mark()
        before = gadget.memory()
        started = time.monotonic()
        status, out, err = run([KEYURL, "set", URL20], timeout=30)
        took = time.monotonic() - started
        print(f"    failed in {took:.2f} s", flush=True)
        equal(status, 1, "status")
        contains(err, "The key lock /run/lock/ex_sim.lock is a FIFO owned by user nobody "
                 "(uid 65534), not a regular file", "stderr")
        contains(err, WRITE_FAILURE, "the box on stderr")
        equal(gadget.since_mark(), [], "nothing on the wire")
        equal(gadget.memory(), before, "memory")
    finally:
        os.remove(lock)


def list_with_key(gadget):
    """keyurl list on the real kernel: the key's node with its IDs, the
    version and serial number keyurl-gadget gives the device (bcdDevice
    0x0100, serial 0001) and the HID device the node belongs to, as root and
    as a user the node is opened to; nothing crosses the bus."""
    gadget.since_mark()
    bus = os.path.realpath("/sys/class/hidraw/" + os.path.basename(gadget.node) + "/device")
    if not os.path.basename(bus).startswith("0003:3689:8762."):
        raise AssertionError("the node's HID device is " + bus)
    line = f"{gadget.node}  3689:8762  version 1.00  serial 0001  bus {bus}\n"
    status, out, err = run([KEYURL, "list"])
    equal(status, 0, "list status " + err)
    equal(out, line, "list")
    status, out, err = run([KEYURL, "--json", "list"])
    equal(status, 0, "list --json status " + err)
    equal(json.loads(out), {"keys": [{"path": gadget.node, "vendor": "3689", "product": "8762",
                                      "version": "1.00", "bus": bus, "serial": "0001"}],
                            "unopened": []}, "list --json")
    os.chmod(gadget.node, 0o666)
    try:
        status, out, err = run([KEYURL, "list"], user="nobody")
        equal(status, 0, "list status as nobody " + err)
        equal(out, line, "list as nobody")
    finally:
        os.chmod(gadget.node, 0o600)
    equal(gadget.requests(gadget.since_mark()), [], "nothing on the wire")


def not_permitted(gadget):
    os.chmod(gadget.node, 0o600)
    status, out, err = run([KEYURL, "list"], user="nobody")
    equal(status, 0, "list status")
    contains(out, gadget.node + "  3689:8762  is the key, but you may not open it (permission denied).",
             "list")
    gadget.since_mark()
    status, out, err = run([KEYURL, "set", URL20], user="nobody")
    equal(status, 1, "set status")
    contains(err, gadget.node + " is the key, but you may not open it (permission denied).", "set")
    if "No key was found" in err:
        raise AssertionError("set blames a missing key: " + err)
    equal(gadget.since_mark(), [], "nothing on the wire")


def check_cut_write(before, after, lines, url, what):
    """The key's memory after a write cut short: every byte that changed was
    written by a request on the wire with that value; every request the key
    answered left its bytes; and the record never holds the whole web
    address when the requests for all of it did not get through."""
    requests = gadget_requests(lines)
    answered = len([line for line in lines if line.startswith("< ")])
    written = {}
    for k, r in enumerate(requests):
        for i, value in enumerate(r.data):
            written.setdefault(r.address + i, set()).add(value)
            if k < answered:
                equal(after[r.address + i], value, f"{what}: byte {r.address + i} of an answered {r}")
    for address in range(len(after)):
        if after[address] != before[address] and after[address] not in written.get(address, ()):
            raise AssertionError(f"{what}: byte {address} is {after[address]:#04x}, which no "
                                 f"request wrote (was {before[address]:#04x})")
    url = url.encode()
    sent = [r for r in requests if r.command in (0x11, 0x13) and r.address >= 330]
    if len(sent) < len(url) and after[330:330 + len(url)] == url:
        raise AssertionError(f"{what}: the whole web address is in memory after {len(sent)} of "
                             f"{len(url)} byte writes")


def gadget_requests(lines):
    return [Request(bytes.fromhex(line[2:])) for line in lines if line.startswith("> ")]


def unplugged_during_write(gadget):
    """The key pulled out in the middle of a long type-3 write: the call
    fails with the write failure message, bounded well beyond any honest
    wait (its time is printed); the key's memory holds only what went
    through; plugged in again, the next call succeeds."""
    gadget.since_mark()
    before = gadget.memory()
    url = "https://" + "u" * 153 + ".cn/"
    assert len(url) == 165 and url != URL165
    env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"}
    p = subprocess.Popen([KEYURL, "set", url], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    byte_writes = lambda: sum(1 for line in gadget.lines()[gadget.mark:]  # noqa: E731
                              if line.startswith("> 02 11"))
    if not wait_until(lambda: byte_writes() >= 20, 120):
        p.kill()
        raise AssertionError("the write did not get going")
    gadget.unplug()
    pulled = time.monotonic()
    out, err = p.communicate(timeout=60)
    took = time.monotonic() - pulled
    equal(p.returncode, 1, "status")
    contains(err.decode(), WRITE_FAILURE, "stderr")
    print(f"    failed {took:.2f} s after the unplug", flush=True)
    if took > 10.0:
        raise AssertionError(f"the call took {took:.2f} s to fail after the unplug: a hang")
    check_cut_write(before, gadget.memory(), gadget.since_mark(), url, "after the unplug")
    gadget.plug()
    keyurl_set(gadget, URL20, 3)


def refused_password(build):
    gadget = Gadget(build, WORK, "refusing", password="0123456789ABCDEF")
    try:
        before = gadget.memory() if os.path.exists(gadget.key_file) else bytes(2048)
        status, out, err = run([KEYURL, "set", URL20])
        equal(status, 1, "status")
        contains(err, WRITE_FAILURE, "the box on stderr")
        contains(err, "refused the write password", "the reason")
        lines = gadget.since_mark()
        requests = gadget.requests(lines)
        equal([r.key() for r in requests], [expected_set(URL20, 0)[0]], "only the marker block")
        equal(lines[-1].split()[1] != "00", True, "the key's answer is a refusal")
        equal(gadget.memory(), before, "memory")
    finally:
        equal(gadget.stop(), 0, "gadget exit")


def closed_standard_streams(build):
    """keyurl and a C host of libkeyurl.so started with 0, 1 or 2 closed, on
    a key that refuses, so that there is failure text to write: nothing but
    the record's feature reports reaches the key. Text written into the
    key's node would go out as output reports (SET_REPORT of type Output on
    ep0, which the gadget stalls and logs)."""
    gadget = Gadget(build, WORK, "closed-streams", password="0123456789ABCDEF")
    try:
        for closed in ("0<&-", "1>&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"):
            for program in ([KEYURL, "set", URL20], [C_HOST, URL20, ""]):
                gadget.since_mark()
                command = " ".join(f"'{a}'" for a in program) + " " + closed
                status, out, err = run(["/bin/sh", "-c", "exec " + command])
                if program[0] == KEYURL:
                    equal(status, 1, f"{command}: status")
                requests = gadget.requests(gadget.since_mark())
                equal([r.key() for r in requests], [expected_set(URL20, 0)[0]],
                      f"{command}: only the marker block")
                with open(gadget.err_file) as f:
                    log = f.read()
                if "stalled request 21 09" in log:
                    raise AssertionError(f"{command}: a report other than the feature reports "
                                         f"reached the key: {log}")
    finally:
        equal(gadget.stop(), 0, "gadget exit")


def gadget_cannot_save(build):
    """The gadget's key file on a file system with no room left: a write is
    refused rather than acknowledged and lost, so SetWebAddr returns 0 with
    the write failure message, and the key's memory stays what its file
    holds; with room again, the next write stores."""
    place = os.path.join(WORK, "full")
    filler = os.path.join(place, "filler")
    os.makedirs(place, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", place], check=True)
    gadget = None
    try:
        gadget = Gadget(build, WORK, "full", key_file=os.path.join(place, "key"))
        before = gadget.memory()
        fill = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fill, bytes(512))
        except OSError:
            pass
        finally:
            os.close(fill)
        gadget.since_mark()
        status, out, err = run([C_HOST, URL20, ""])
        fields = out.split()
        equal(len(fields), 3, f"the host's answer ({out!r}, {err!r})")
        equal(fields[0], "0", "SetWebAddr with the key file full")
        equal(bytes.fromhex(fields[1]).decode("gbk"), WRITE_FAILURE, "message")
        equal(gadget.memory(), before, "the key file")
        requests = gadget.requests(gadget.since_mark())
        equal([r.key() for r in requests], [expected_set(URL20, 0)[0]], "only the marker block")
        with open(gadget.err_file) as f:
            contains(f.read(), "The write is refused", "the gadget's log")
        status, out, err = run([KEYURL, "set", URL20])
        equal(status, 1, "keyurl set with the key file full")
        contains(err, WRITE_FAILURE, "keyurl's box")
        os.unlink(filler)
        keyurl_set(gadget, URL20, 0)
    except Exception:
        if gadget is not None:
            print("    the gadget said: " + open(gadget.err_file).read().replace("\n", "\n    "))
        raise
    finally:
        if os.path.exists(filler):
            os.unlink(filler)
        if gadget is not None:
            gadget.stop()
        subprocess.run(["umount", place])


def gadget_trace_reader_goes_away(build):
    """keyurl-gadget --trace | head -n 1: once head has its line and ends,
    the trace stops and the key goes on; it still tears down cleanly."""
    key_file = os.path.join(key_dir(), "piped.key")
    err_file = os.path.join(WORK, "piped.err")
    with open(err_file, "w") as err_out:
        gadget = subprocess.Popen([os.path.join(build, "gadget", "keyurl-gadget"), "--trace",
                                   "--key-file", key_file], stdout=subprocess.PIPE, stderr=err_out)
        head = subprocess.Popen(["head", "-n", "1"], stdin=gadget.stdout, stdout=subprocess.PIPE)
        gadget.stdout.close()
        try:
            if not wait_until(lambda: key_node() is not None and "ready" in open(err_file).read(), 20):
                raise AssertionError("no key: " + open(err_file).read())
            for _ in range(3):
                status, out, err = run([KEYURL, "set", URL20])
                equal(status, 0, "keyurl set " + err)
            equal(head.wait(timeout=10), 0, "head")
            equal(gadget.poll(), None, "keyurl-gadget still running")
            contains(open(err_file).read(), "the trace stops", "the gadget's log")
        finally:
            gadget.send_signal(signal.SIGTERM)
            code = gadget.wait(timeout=10)
    equal(code, 0, "gadget exit")
    equal(os.listdir("/sys/kernel/config/usb_gadget"), [], "configfs after the gadget")
    with open(key_file, "rb") as f:
        check_record(f.read()[:2048], URL20, "memory")
    wait_until(lambda: key_node() is None, 10)


def no_key():
    equal(key_node(), None, "no key node")
    status, out, err = run([KEYURL, "set", URL20])
    equal(status, 1, "status")
    contains(err, WRITE_FAILURE, "the box on stderr")
    contains(err, "No key was found", "the reason")
    status, out, err = run([KEYURL, "list"])
    contains(out, "No key was found: no hidraw node carries the key's IDs 3689:8762", "list")
    contains(out, "the kernel lists no USB device 3689:8762", "list, on the real kernel")


def gadget_leaves_nothing(gadget):
    equal(gadget.stop(), 0, "gadget exit status")
    equal(os.listdir("/sys/kernel/config/usb_gadget"), [], "configfs after the gadget")
    equal(wait_until(gadget.gone, 10), True, "the node goes away")


def main():
    cases = Cases()
    build = BUILD
    cases.case("no key", no_key)

    gadget = Gadget(build, WORK, "type0", key_type=0)
    for name, url in (("20 bytes", URL20), ("165 bytes", URL165), ("empty URL", "")):
        cases.case(f"type 0: set {name}", keyurl_set, gadget, url, 0)
    cases.case("type 0: 166 bytes fail before the wire",
               refused_before_the_wire, gadget, URL165 + "x", WRITE_FAILURE)
    cases.case("type 0: 256 bytes fail with the length message",
               refused_before_the_wire, gadget, "h" * 256, LENGTH_MESSAGE)
    cases.case("type 0: --device given", lambda: keyurl_set(
        gadget, URL20, 0, "--device", gadget.node, path_given=True))
    cases.case("type 0: --trace and --json against the wire", trace_and_json, gadget)
    cases.case("libkeyurl.so from a C host", c_host, gadget)
    cases.case("libkeyurl.so from Python ctypes", python_host, gadget)
    cases.case("four processes at once", four_writers, gadget)
    cases.case("one process keeps the key started", kept_descriptor, gadget)
    cases.case("keyurl list with the key", list_with_key, gadget)
    cases.case("a user who may not open the node", not_permitted, gadget)
    cases.case("no /run/lock, no XDG_RUNTIME_DIR, C locale", no_lock_directory, gadget)
    cases.case("another user's FIFO at the lock fails at once", fifo_at_the_lock, gadget)
    cases.case("gadget stops cleanly", gadget_leaves_nothing, gadget)

    gadget = Gadget(build, WORK, "type3", key_type=3)
    for name, url in (("20 bytes", URL20), ("165 bytes", URL165)):
        cases.case(f"type 3: set {name}", keyurl_set, gadget, url, 3)
    cases.case("type 3: unplugged during a write", unplugged_during_write, gadget)
    cases.case("type 3 gadget stops cleanly", gadget_leaves_nothing, gadget)

    cases.case("a refused password", refused_password, build)
    cases.case("0, 1 or 2 closed: only feature reports reach the key",
               closed_standard_streams, build)
    cases.case("the gadget cannot save: SetWebAddr fails, the key keeps its file",
               gadget_cannot_save, build)
    cases.case("keyurl-gadget --trace | head: the key goes on", gadget_trace_reader_goes_away, build)
    return cases.finish()


if __name__ == "__main__":
    sys.exit(main())
