"""keyurl-gadget on a real kernel: the key as usbhid and hidraw see it through
dummy_hcd, its stalls, its key file, unplugging and plugging it in again from
configfs, and how it starts and stops (a signal, a run that was killed, a
second run, its run directory: root's and private, or refused, and never one
in /tmp, a controller that does not exist).

usage (in the VM, as root): gadget_cases.py BUILD_DIR
"""
import errno
import fcntl
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import (FIRST_UDC, Cases, contains, equal, key_dir, key_node,  # noqa: E402
                        wait_until)

BUILD = sys.argv[1]
GADGET = os.path.join(BUILD, "gadget", "keyurl-gadget")
KEYURL = os.path.join(BUILD, "cli", "keyurl")
# Its standard output and error; its key files are in key_dir().
WORK = "/tmp/keyurl-gadget-vm"
RUN_DIR = "/run/keyurl-gadget"
NOBODY = 65534
CONFIGFS = "/sys/kernel/config/usb_gadget"
# A run's names, from the controller it binds (the first, here).
GADGET_NAME = "keyurl-" + FIRST_UDC
LOCK = FIRST_UDC + ".lock"
FFS = FIRST_UDC + ".ffs"
os.makedirs(WORK, exist_ok=True)

# What the host must have read from the key: vendor page, feature reports 1
# and 2 of 20 bytes each.
REPORT_DESCRIPTOR = bytes.fromhex("0600ff0901a101150026ff007508951485010901b10285020902b102c0")
PASSWORD = bytes.fromhex("3A7C5E913A7C5E91")


class Run:
    """One keyurl-gadget with --trace, its standard output and error in files."""

    def __init__(self, name, *extra, wait=True, key_file=None):
        self.out_file = os.path.join(WORK, name + ".out")
        self.err_file = os.path.join(WORK, name + ".err")
        self.key_file = key_file or os.path.join(key_dir(), name + ".key")
        with open(self.out_file, "w") as out, open(self.err_file, "w") as err:
            self.process = subprocess.Popen(
                [GADGET, "--trace", "--key-file", self.key_file, *extra], stdout=out, stderr=err)
        self.node = self.wait_for_key() if wait else None

    def stderr(self):
        with open(self.err_file) as f:
            return f.read()

    def trace(self):
        with open(self.out_file) as f:
            return [line.rstrip("\n") for line in f]

    def wait_for_key(self):
        wait_until(lambda: self.process.poll() is not None
                   or ("ready on UDC" in self.stderr() and key_node() is not None), 30)
        if self.process.poll() is not None:
            raise AssertionError(f"keyurl-gadget ended ({self.process.returncode}): {self.stderr()}")
        node = key_node()
        if node is None:
            raise AssertionError("no hidraw node for the key: " + self.stderr())
        # udev is not running: the node is there once the kernel made it.
        wait_until(lambda: os.path.exists(node), 10)
        return node

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "killed"


def ioc(number, size):
    """HIDIOCSFEATURE (6) and HIDIOCGFEATURE (7) of size bytes: _IOC(RW, 'H', nr, size)."""
    return (3 << 30) | (size << 16) | (ord("H") << 8) | number


def set_feature(node, report):
    fd = os.open(node, os.O_RDWR)
    try:
        buf = bytearray(report)
        fcntl.ioctl(fd, ioc(6, len(buf)), buf, True)
    finally:
        os.close(fd)


def get_feature(node, report_id, size=21):
    fd = os.open(node, os.O_RDWR)
    try:
        buf = bytearray(size)
        buf[0] = report_id
        n = fcntl.ioctl(fd, ioc(7, size), buf, True)
        return bytes(buf[:n])
    finally:
        os.close(fd)


def failure(function, *args):
    try:
        function(*args)
    except OSError as error:
        return errno.errorcode[error.errno]
    return "no error"


def block_write(address, data):
    report = bytes([2, 0x13, (address >> 7) & 0xFE, address & 0xFF, len(data)]) + PASSWORD + data
    return report + bytes(21 - len(report))


def nothing_left():
    equal(os.listdir(CONFIGFS), [], "configfs after the gadget")
    with open("/proc/self/mounts") as f:
        equal([line for line in f if " functionfs " in line], [], "FunctionFS mounts")


def hex_line(direction, data):
    return direction + " " + " ".join(f"{b:02X}" for b in data)


# --- cases -------------------------------------------------------------------

def as_the_host_sees_it():
    run = Run("host", "--key-type", "7")
    try:
        device = os.path.realpath(f"/sys/class/hidraw/{os.path.basename(run.node)}/device")
        with open(os.path.join(device, "report_descriptor"), "rb") as f:
            equal(f.read(), REPORT_DESCRIPTOR, "the report descriptor the host read")
        interface = os.path.dirname(device)
        usb_device = os.path.dirname(interface)
        for name, want in (("idVendor", "3689"), ("idProduct", "8762")):
            with open(os.path.join(usb_device, name)) as f:
                equal(f.read().strip(), want, name)
        for name, want in (("bInterfaceClass", "03"), ("bNumEndpoints", "01")):
            with open(os.path.join(interface, name)) as f:
                equal(f.read().strip(), want, name)

        # The request goes in as report 2, the answer comes back as report
        # 1, from position 0; the key's type is 7.
        query = bytes([2, 0x05]) + bytes(19)
        set_feature(run.node, query)
        answer = get_feature(run.node, 1)
        equal(len(answer), 21, "answer length")
        equal(answer[0], 7, "the key type in byte 0")
        equal(get_feature(run.node, 1, 64), answer, "a longer GET_REPORT gets the 21 bytes")
        # Everything else is stalled, and the key goes on answering.
        equal(failure(get_feature, run.node, 2), "EPIPE", "GET_REPORT of the request")
        equal(failure(set_feature, run.node, bytes([1]) + bytes(20)), "EPIPE", "SET_REPORT of the answer")
        equal(failure(get_feature, run.node, 3), "EPIPE", "GET_REPORT of report 3")
        equal(get_feature(run.node, 1)[0], 7, "answer after the stalls")
        equal(run.trace(), [hex_line(">", query)] + [hex_line("<", answer)] * 3,
              "the reports on the wire, in order")
        err = run.stderr()
        contains(err, "stalled request A1 01 02 03 00 00 15 00", "GET_REPORT 2 stalled")
        contains(err, "stalled request 21 09 01 03 00 00 15 00", "SET_REPORT 1 stalled")
    finally:
        equal(run.stop(), 0, "exit status")


def memory_saved_while_running():
    run = Run("memory")
    try:
        set_feature(run.node, block_write(400, b"gadget!!"))
        equal(get_feature(run.node, 1)[0], 0, "block write answered as done")
        with open(run.key_file, "rb") as f:
            equal(f.read()[400:408], b"gadget!!", "the key file while the gadget runs")
        # A refused write changes nothing.
        report = bytearray(block_write(408, b"refused!"))
        report[5] ^= 0xFF
        set_feature(run.node, bytes(report))
        equal(get_feature(run.node, 1)[0] != 0, True, "a wrong password refused")
        with open(run.key_file, "rb") as f:
            equal(f.read()[408:416], bytes(8), "memory after a refused write")
    finally:
        equal(run.stop(), 0, "exit status")
    with open(run.key_file, "rb") as f:
        equal(len(f.read()), 2048 + 9, "the key file's size")


def unplugged_and_plugged_in_again():
    run = Run("replug")
    try:
        udc_file = os.path.join(CONFIGFS, GADGET_NAME, "UDC")
        with open(udc_file) as f:
            udc = f.read().strip()
        with open(udc_file, "w") as f:
            f.write("\n")
        equal(wait_until(lambda: key_node() is None, 10), True, "the node goes away")
        time.sleep(0.5)
        equal(run.process.poll(), None, "the gadget still runs")
        with open(udc_file, "w") as f:
            f.write(udc + "\n")
        node = run.wait_for_key()
        p = subprocess.run([KEYURL, "set", "--device", node, "http://again.example/"],
                           capture_output=True, timeout=60)
        equal(p.returncode, 0, "keyurl set after the replug: " + p.stderr.decode())
        with open(run.key_file, "rb") as f:
            memory = f.read()
        equal(memory[330:351], b"http://again.example/", "the URL in the key file")
        contains(run.stderr(), "unbound from the USB device controller", "the unplug in the log")
    finally:
        equal(run.stop(), 0, "exit status")


def sigint_stops_it_cleanly():
    run = Run("sigint")
    equal(run.stop(signal.SIGINT), 0, "exit status")
    nothing_left()
    equal(wait_until(lambda: key_node() is None, 10), True, "the node goes away")
    contains(run.stderr(), "stopped", "the last line")


def a_killed_run_is_cleaned_up_by_the_next():
    first = Run("killed")
    first.stop(signal.SIGKILL)
    equal(os.listdir(CONFIGFS), [GADGET_NAME], "the tree a killed run leaves")
    second = Run("after-kill")
    try:
        equal(len(get_feature(second.node, 1)), 21, "the key answers")
    finally:
        equal(second.stop(), 0, "exit status")
    nothing_left()


def a_second_run_is_refused():
    first = Run("first")
    try:
        second = Run("second", wait=False)
        equal(second.process.wait(timeout=30), 1, "the second run's exit status")
        contains(second.stderr(), "Another keyurl-gadget is running", "why")
        equal(len(get_feature(first.node, 1)), 21, "the first still answers")
    finally:
        equal(first.stop(), 0, "the first's exit status")
    nothing_left()


def functionfs_mounts():
    with open("/proc/self/mounts") as f:
        return [line.split()[1] for line in f if " functionfs " in line]


def its_run_directory():
    shutil.rmtree(RUN_DIR, ignore_errors=True)
    run = Run("run-dir")
    try:
        equal(functionfs_mounts(), [RUN_DIR + "/" + FFS], "FunctionFS mounted in the run directory")
        for path, kind, mode in ((RUN_DIR, stat.S_ISDIR, 0o700),
                                 (RUN_DIR + "/" + LOCK, stat.S_ISREG, 0o600)):
            st = os.lstat(path)
            equal((kind(st.st_mode), st.st_uid, stat.S_IMODE(st.st_mode)), (True, 0, mode), path)
    finally:
        equal(run.stop(), 0, "exit status")
    nothing_left()
    equal(os.listdir(RUN_DIR), [LOCK], "the run directory after the run")
    equal(os.path.exists("/tmp/keyurl-gadget"), False, "a run directory in /tmp")


def a_run_directory_it_cannot_trust_is_refused():
    elsewhere = os.path.join(WORK, "nobodys")

    def nobodys_directory():
        os.mkdir(RUN_DIR, 0o700)
        os.chown(RUN_DIR, NOBODY, NOBODY)

    def link_to_nobodys_directory():
        os.mkdir(elsewhere, 0o700)
        os.chown(elsewhere, NOBODY, NOBODY)
        os.symlink(elsewhere, RUN_DIR)

    for name, make, says in (
            ("nobody's directory", nobodys_directory, "it is owned by user 65534, not root"),
            ("a link to nobody's directory", link_to_nobodys_directory, "it is a symbolic link"),
            ("root's, open to all", lambda: (os.mkdir(RUN_DIR), os.chmod(RUN_DIR, 0o1777)),
             "group or other users may use it (mode 1777)")):
        shutil.rmtree(RUN_DIR, ignore_errors=True)
        shutil.rmtree(elsewhere, ignore_errors=True)
        make()
        run = None
        try:
            run = Run("refused-run-dir", wait=False)
            equal(run.process.wait(timeout=30), 1, name + ": exit status")
            contains(run.stderr(), f"The run directory {RUN_DIR} is refused: {says}.", name + ": why")
            nothing_left()
            equal(os.listdir(RUN_DIR), [], name + ": what it made in the run directory")
            equal(os.path.exists("/tmp/keyurl-gadget"), False, name + ": a run directory in /tmp")
        finally:
            if run is not None:
                run.stop()  # one that ran after all must not hold the controller
            if os.path.islink(RUN_DIR):
                os.remove(RUN_DIR)
            shutil.rmtree(RUN_DIR, ignore_errors=True)
            shutil.rmtree(elsewhere, ignore_errors=True)


def no_writable_run():
    # The key file is in a tmpfs of its own below /run, which stays writable.
    keys = os.path.join(key_dir(), "no-run")
    os.makedirs(keys, mode=0o700, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0700", "no-run-keys", keys], check=True)
    shutil.rmtree(RUN_DIR, ignore_errors=True)
    subprocess.run(["mount", "-o", "remount,ro", "/run"], check=True)
    run = None
    try:
        run = Run("no-run", key_file=os.path.join(keys, "no-run.key"), wait=False)
        equal(run.process.wait(timeout=30), 1, "exit status")
        contains(run.stderr(), f"Cannot create the run directory {RUN_DIR}: Read-only file system.",
                 "why")
        nothing_left()
        equal(os.path.exists("/tmp/keyurl-gadget"), False, "a run directory in /tmp")
    finally:
        if run is not None:
            run.stop()
        subprocess.run(["mount", "-o", "remount,rw", "/run"], check=True)
        subprocess.run(["umount", keys], check=True)


def no_such_controller():
    run = Run("no-udc", "--udc", "no_such_udc.0", wait=False)
    equal(run.process.wait(timeout=30), 1, "exit status")
    contains(run.stderr(), "There is no USB device controller no_such_udc.0", "why")
    nothing_left()


def main():
    cases = Cases()
    cases.case("the key as the host sees it", as_the_host_sees_it)
    cases.case("the key file follows the memory while it runs", memory_saved_while_running)
    cases.case("unplugged and plugged in again", unplugged_and_plugged_in_again)
    cases.case("SIGINT stops it cleanly", sigint_stops_it_cleanly)
    cases.case("a killed run is cleaned up by the next", a_killed_run_is_cleaned_up_by_the_next)
    cases.case("a second run is refused", a_second_run_is_refused)
    cases.case("its run directory is root's and private", its_run_directory)
    cases.case("a run directory it cannot trust is refused", a_run_directory_it_cannot_trust_is_refused)
    cases.case("no writable /run: refused, nothing in /tmp", no_writable_run)
    cases.case("no such controller", no_such_controller)
    return cases.finish()


if __name__ == "__main__":
    sys.exit(main())
