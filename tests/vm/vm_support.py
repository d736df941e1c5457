"""What the cases in the VM share: the gadget key (keyurl-gadget on
dummy_hcd), its log of the reports on the wire, the key's memory, the
expected command sequences of a web address write, and a small check list
that prints each case's outcome."""
import ctypes
import glob
import os
import signal
import subprocess
import sys
import time
import traceback

KEY_ID = "HID_ID=0003:00003689:00008762"
# keyurl-gadget's configfs tree is named by the controller it binds.
CONFIGFS_GADGETS = "/sys/kernel/config/usb_gadget"
FIRST_UDC = "dummy_udc.0"
# x86-64 system call numbers, for loading a module with parameters (the
# guest runs this machine's programs, which need not include kmod).
SYS_DELETE_MODULE = 176
SYS_FINIT_MODULE = 313
MARKER = b"Kelmor6A"
PASSWORD = bytes.fromhex("3A7C5E913A7C5E91")
SUCCESS = "设置成功。"
LENGTH_MESSAGE = "输入的网址不能大于255个字符，请重新输入。"
WRITE_FAILURE = "写入加密锁错误，可能是写密码不正确。"


# --- reports -------------------------------------------------------------

class Request:
    """One request report as the gadget received it."""

    def __init__(self, report):
        self.report = report
        self.command = report[1]
        if self.command == 0x13:
            self.address = ((report[2] & 0x0E) << 7) | report[3]
            self.data = report[13:13 + report[4]]
        elif self.command == 0x11:
            self.address = (0 if report[2] == 0x40 else 256) + report[3]
            self.data = report[4:5]
        else:
            self.address, self.data = None, b""
        self.password = report[5:13] if self.command in (0x11, 0x13) else None

    def key(self):
        return (self.command, self.address, bytes(self.data))

    def __repr__(self):
        if self.command == 0x05:
            return "query"
        name = "block" if self.command == 0x13 else "byte"
        return f"{name}@{self.address}:{bytes(self.data)!r}"


def block(address, data):
    return (0x13, address, bytes(data))


def byte_write(address, value):
    return (0x11, address, bytes([value]))


QUERY = (0x05, None, b"")


def expected_set(url, key_type):
    """The commands that store url in a key of key_type: marker, flag and
    length as blocks, the type query, then the URL in 8-byte blocks from 330
    (not page-aligned) or, on type-3 keys, byte by byte."""
    url = url.encode() if isinstance(url, str) else url
    out = [block(320, MARKER), block(328, [1]), block(329, [len(url)]), QUERY]
    if key_type == 3:
        out += [byte_write(330 + i, b) for i, b in enumerate(url)]
    else:
        out += [block(330 + i, url[i:i + 8]) for i in range(0, len(url), 8)]
    return out


# --- the gadget key --------------------------------------------------------

# The gadget's key files, in a directory only root may use: keyurl-gadget
# runs as root and refuses a key file where another user may write, as in
# /tmp. The guest's /var/lib (keyurl-gadget's own default) is the host's,
# read-only; its /run is a tmpfs of the VM's own.
KEY_DIR = "/run/keyurl-gadget-vm"


def key_dir():
    os.makedirs(KEY_DIR, mode=0o700, exist_ok=True)
    os.chmod(KEY_DIR, 0o700)
    return KEY_DIR


class Gadget:
    """keyurl-gadget presenting one key on dummy_hcd, with its trace kept in
    a file in `work` and its memory in a key file (in key_dir() unless
    given). With udc and serial, it binds that controller (one of several
    dummy_hcd num=N made) and gives the key that serial number; its node is
    then found by the serial."""

    def __init__(self, build, work, name, key_type=0, password=None, key_file=None,
                 udc=None, serial=None, extra=()):
        self.build, self.work = build, work
        self.udc, self.serial = udc or FIRST_UDC, serial
        self.key_file = key_file or os.path.join(key_dir(), f"{name}.key")
        self.trace_file = os.path.join(work, f"{name}.trace")
        self.err_file = os.path.join(work, f"{name}.err")
        args = [os.path.join(build, "gadget", "keyurl-gadget"), "--trace",
                "--key-file", self.key_file, "--key-type", str(key_type)]
        if password:
            args += ["--password", password]
        if udc:
            args += ["--udc", udc]
        if serial:
            args += ["--serial", serial]
        args += list(extra)
        self.trace_out = open(self.trace_file, "w")
        self.err_out = open(self.err_file, "w")
        self.process = subprocess.Popen(args, stdout=self.trace_out, stderr=self.err_out)
        self.node = self.wait_for_node()
        self.mark = 0

    def wait_for_node(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"keyurl-gadget ended ({self.process.returncode}): "
                                     + open(self.err_file).read())
            node = key_node(self.serial)
            if node and os.path.exists(node) and "ready" in open(self.err_file).read():
                return node
            time.sleep(0.05)
        raise AssertionError("no hidraw node for the gadget key: " + open(self.err_file).read())

    def lines(self):
        with open(self.trace_file) as f:
            return [line.rstrip("\n") for line in f if line[:2] in ("> ", "< ")]

    def since_mark(self):
        """The report lines after the last mark, and a new mark. The host
        can have its answer before the gadget has logged it, so this waits
        (briefly) for every logged request's answer."""
        def settled():
            new = self.lines()[self.mark:]
            return sum(1 for l in new if l[0] == ">") == sum(1 for l in new if l[0] == "<")
        wait_until(settled, 2)
        lines = self.lines()
        new, self.mark = lines[self.mark:], len(lines)
        return new

    def requests(self, lines):
        return [Request(bytes.fromhex(line[2:])) for line in lines if line.startswith("> ")]

    def memory(self):
        with open(self.key_file, "rb") as f:
            return f.read()[:2048]

    def udc_file(self):
        return os.path.join(CONFIGFS_GADGETS, "keyurl-" + self.udc, "UDC")

    def still_running(self):
        """Raises, with its exit status and the end of its log, when the
        gadget has ended: its configfs gadget went with it, so there is
        nothing left to plug or unplug."""
        if self.process.poll() is not None:
            raise AssertionError(f"keyurl-gadget ended ({self.process.returncode}): "
                                 + open(self.err_file).read()[-3000:])

    def unplug(self):
        self.still_running()
        with open(self.udc_file(), "w") as f:
            f.write("\n")

    def gone(self):
        """Whether the unplugged key has left the host: its node removed from
        /dev too. The sysfs entry can stop answering while the kernel is still
        taking the device down, before descriptors of its node hang up; the
        device file goes only after they do."""
        return key_node(self.serial) is None and not os.path.exists(self.node)

    def plug(self):
        self.still_running()
        with open(self.udc_file(), "w") as f:
            f.write(self.udc + "\n")
        self.node = self.wait_for_node()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = "killed"
        self.trace_out.close()
        self.err_out.close()
        return code


def key_node(serial=None):
    """The first key's hidraw node, or the one of the key with that serial."""
    for uevent in sorted(glob.glob("/sys/class/hidraw/hidraw*/device/uevent")):
        try:
            lines = open(uevent).read().split("\n")
        except OSError:
            continue
        if KEY_ID in lines and (serial is None or f"HID_UNIQ={serial}" in lines):
            return "/dev/" + uevent.split("/")[4]
    return None


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def check_record(memory, url, what):
    """The record of a stored web address in the key's memory."""
    url = url.encode() if isinstance(url, str) else url
    equal(memory[320:328], MARKER, what + ": marker")
    equal(memory[328], 1, what + ": flag")
    equal(memory[329], len(url), what + ": length")
    equal(memory[330:330 + len(url)], url, what + ": URL")


def load_controllers(count):
    """dummy_hcd loaded again with `count` controllers, dummy_udc.0 on. The
    VM's init loaded it with one; its module file is the kernel package's,
    beside the share in the VM's directory. No gadget may be bound."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(SYS_DELETE_MODULE, b"dummy_hcd", os.O_NONBLOCK) != 0:
        raise AssertionError("cannot unload dummy_hcd: " + os.strerror(ctypes.get_errno()))
    vm_dir = os.path.dirname(os.environ["VM_SHARE"])
    found = glob.glob(os.path.join(vm_dir, "kernel", "modules", "**", "dummy_hcd.ko"),
                      recursive=True)
    assert len(found) == 1, found
    fd = os.open(found[0], os.O_RDONLY)
    try:
        if libc.syscall(SYS_FINIT_MODULE, fd, f"num={count}".encode(), 0) != 0:
            raise AssertionError("cannot load dummy_hcd: " + os.strerror(ctypes.get_errno()))
    finally:
        os.close(fd)
    want = [f"dummy_udc.{i}" for i in range(count)]
    wait_until(lambda: sorted(os.listdir("/sys/class/udc")) == want, 10)
    equal(sorted(os.listdir("/sys/class/udc")), want, "the controllers")


# --- running things ----------------------------------------------------------

def run(args, env=None, user=None, timeout=120, **kw):
    """Runs a program; returns (status, stdout, stderr) as text."""
    # As nobody, with no groups. Python spawns without running code of its
    # own in the child (no preexec_fn), which under TCG saves tens of
    # milliseconds a program, and keeps the harness out of the timings.
    drop = {} if user is None else {"user": 65534, "group": 65534, "extra_groups": []}
    full_env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"}
    if env is not None:
        full_env = env
    p = subprocess.run(args, env=full_env, capture_output=True, timeout=timeout, **drop, **kw)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


# --- the check list ----------------------------------------------------------

class Cases:
    def __init__(self):
        self.failed, self.passed = [], 0

    def case(self, name, function, *args):
        started = time.monotonic()
        try:
            function(*args)
        except Exception as error:  # every failure is reported, the rest still run
            self.failed.append(name)
            detail = "".join(traceback.format_exception_only(type(error), error)).strip()
            print(f"not ok - {name} ({time.monotonic() - started:.1f} s)\n    {detail}", flush=True)
            if not isinstance(error, AssertionError):
                traceback.print_exc(file=sys.stdout)
            return
        self.passed += 1
        print(f"ok - {name} ({time.monotonic() - started:.1f} s)", flush=True)

    def finish(self):
        print(f"{self.passed} passed, {len(self.failed)} failed"
              + (": " + ", ".join(self.failed) if self.failed else ""), flush=True)
        return 1 if self.failed else 0


def equal(got, want, what):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


def contains(text, part, what):
    if part not in text:
        raise AssertionError(f"{what}: {part!r} not in {text!r}")
