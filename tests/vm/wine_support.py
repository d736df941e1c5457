"""Wine in the test VM: the prefix made on the host and brought into the
guest, one wineserver with the prefix's services, the Windows host program
kept running under one of Wine's loaders, and the /dev that winebus
watches, with the hidraw nodes made the way udev makes them."""
import glob
import os
import re
import select
import shutil
import stat
import subprocess
import threading
import time

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"  # Debian's wine32:i386
WINESERVER = "/usr/lib/wine/wineserver"
HOST = "keyurl_vm_host.exe"

# Wine's DLL folders hold over a gigabyte in some 1600 files, which it only
# reads: they stay in the template, behind links, and only what Wine writes
# (the registry, the user folders) is copied into the guest's tmpfs.
LINKED = {"drive_c/windows/system32", "drive_c/windows/syswow64", "drive_c/windows/winsxs"}


def make_prefix(template, prefix):
    def linked(folder, names):
        rel = os.path.relpath(folder, template)
        return [n for n in names if os.path.normpath(os.path.join(rel, n)) in LINKED]

    shutil.copytree(template, prefix, symlinks=True, ignore=linked)
    for rel in LINKED:
        os.symlink(os.path.join(template, rel), os.path.join(prefix, rel))
    os.remove(os.path.join(prefix, ".keyurl-ready"))


class Wine:
    """One prefix and its wineserver, kept up for the whole run: without a
    persistent server every Windows process would start the prefix again,
    which under TCG takes most of a minute."""

    def __init__(self, work, template):
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        make_prefix(template, self.prefix)
        self.env = {
            "PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8", "WINEPREFIX": self.prefix,
            # Wine's HID errors (a feature report the kernel refused), what
            # winebus does with the nodes it is told of (a node it cannot
            # resolve, a removal it cannot match), and a service that did
            # not start in time, go to the logs that a failed wait or run
            # prints.
            "WINEDEBUG": "-all,err+hid,err+hid_report,warn+plugplay,warn+hid,err+service",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }

    def start(self):
        """The server, and the prefix's services (plugplay, and winedevice
        with winebus) started by wineboot, with their output in a log: they
        outlive wineboot and would hold any pipe they inherit."""
        with open(os.path.join(self.work, "services.log"), "w") as log:
            subprocess.run([WINESERVER, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, check=True)
            subprocess.run([WINE64, "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, timeout=300, check=True)

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True)
        subprocess.run([WINESERVER, "-w"], env=self.env, capture_output=True, timeout=60)

    def log_tail(self, name, lines=15):
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            tail = f.read().splitlines()[-lines:]
        return "\n".join(f"    {name}: {line}" for line in tail)


class WindowsHost:
    """keyurl_vm_host.exe under one of Wine's loaders, kept running: each
    command is one line in and one or more lines out."""

    def __init__(self, wine, arch, loader, folder):
        self.wine, self.arch = wine, arch
        exe = os.path.join(folder, HOST)
        for needed in (exe, os.path.join(folder, "keyurl.dll")):
            if not os.path.exists(needed):
                raise AssertionError(f"{needed} is missing (build the Windows DLLs first)")
        self.err_name = f"host-{arch}.err"
        self.err = open(os.path.join(wine.work, self.err_name), "w")
        self.process = subprocess.Popen([loader, exe], env=wine.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.err)
        self.pending = b""
        self.key_path = ""  # the key's path as Wine last listed it
        self.ready = self.line(timeout=240)
        if not self.ready.startswith("ready "):
            raise AssertionError(f"{arch} host: {self.ready!r}\n" + wine.log_tail(self.err_name))

    def line(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"{self.arch} host: no answer in {timeout} s\n"
                                     + self.wine.log_tail(self.err_name))
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AssertionError(f"{self.arch} host ended ({self.process.wait()})\n"
                                     + self.wine.log_tail(self.err_name))
            self.pending += chunk
        text, self.pending = self.pending.split(b"\n", 1)
        return text.decode("ascii", "replace").rstrip("\r")

    def send(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def hid_list(self):
        """The HID interfaces as Wine presents them, in SetupDi's order,
        each a dict of the host's fields (opened, id, usage, input, output,
        feature, path)."""
        self.send("list")
        entries = []
        while True:
            text = self.line(timeout=60)
            if text.startswith("listed"):
                return entries
            if not text.startswith("hid "):
                raise AssertionError(f"{self.arch} host listed {text!r}")
            head, _, path = text.partition(" path=")
            entry = dict(field.split("=", 1) for field in head.split()[2:])
            entry["path"] = path
            entries.append(entry)

    def set_web_addr(self, url, path):
        """SetWebAddr(url, path buffer holding path, message buffer): the
        result, the stack bytes left (x86), the time taken, and the whole
        message and path buffers after the call."""
        url = url.encode() if isinstance(url, str) else url
        self.send(f"set {url.hex() or '-'} {path.encode().hex() or '-'}")
        text = self.line(timeout=240)
        if not text.startswith("set "):
            raise AssertionError(f"{self.arch} host answered {text!r}")
        fields = dict(field.split("=", 1) for field in text.split()[1:])
        return {"result": int(fields["result"]), "stack": fields["stack"],
                "ms": int(fields["ms"]), "message": bytes.fromhex(fields["message"]),
                "path": bytes.fromhex(fields["path"])}

    def quit(self):
        try:
            self.send("quit")
            return self.process.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            return "killed"
        finally:
            self.err.close()


class HidrawNodes:
    """A /dev of the run's own, in which the hidraw nodes are made as udev
    makes them: each in one step, with its final mode.

    winebus, told to find hidraw nodes without a udev daemon, watches /dev.
    On the kernel's devtmpfs a new node comes with a change of mode right
    after its creation, which winebus in Wine 8.0 takes for a replug: it
    drops the device it has just added and refuses to add it again while
    that one is still being removed, so a key plugged in after Wine started
    is never seen. Here a node appears with one event, and goes with one."""

    KEPT = ("null", "zero", "full", "random", "urandom", "tty")

    def __init__(self):
        devices = {name: os.stat("/dev/" + name) for name in self.KEPT}
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "keyurl-dev", "/dev"], check=True)
        old_mask = os.umask(0)
        try:
            for name, st in devices.items():
                os.mknod("/dev/" + name, st.st_mode, st.st_rdev)
            os.mkdir("/dev/shm", 0o1777)
            os.mkdir("/dev/input", 0o755)
        finally:
            os.umask(old_mask)
        for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                             ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
            os.symlink(target, "/dev/" + name)
        self.made = {}  # name: (device number, the HID device in sysfs)
        self.running = True
        self.thread = threading.Thread(target=self.follow, daemon=True)
        self.thread.start()

    def sync(self):
        """Makes /dev match the kernel's hidraw devices. A node is known by
        its name and the HID device behind it: a device that went and came
        back under the same name between two looks (the kernel reuses a
        free number) is a new device, whose node is removed and made again
        so that winebus is told of both."""
        present = {}
        for name in os.listdir("/sys/class/hidraw"):
            try:
                with open(f"/sys/class/hidraw/{name}/dev") as f:
                    major, minor = f.read().split(":")
                behind = os.path.realpath(f"/sys/class/hidraw/{name}/device")
                present[name] = (os.makedev(int(major), int(minor)), behind)
            except (OSError, ValueError):
                pass  # going away while read
        for name in sorted(n for n in self.made if self.made[n] != present.get(n)):
            os.unlink("/dev/" + name)
            del self.made[name]
        for name in sorted(present.keys() - self.made.keys()):
            # 0600, as the kernel makes hidraw nodes: no umask takes from it.
            os.mknod("/dev/" + name, stat.S_IFCHR | 0o600, present[name][0])
            self.made[name] = present[name]

    def follow(self):
        while self.running:
            try:
                self.sync()
            except OSError as error:
                print(f"# hidraw nodes: {error}", flush=True)
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        subprocess.run(["umount", "-l", "/dev"])


# --- what the guest saw ------------------------------------------------------------

def _read(path, default=""):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return default


def _processes():
    """(pid, the command line) of every process."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            cmdline = _read(f"/proc/{entry}/cmdline").replace("\0", " ").strip()
            if cmdline:
                yield int(entry), cmdline


def hidraw_holders():
    """Every open descriptor of a hidraw node: {target as the kernel names
    it (a node since removed from /dev ends in "(deleted)"): [(pid, command)]}."""
    held = {}
    for pid, cmdline in _processes():
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("/dev/hidraw"):
                held.setdefault(target, []).append((pid, cmdline[:60]))
    return held


def winebus_processes():
    """The Wine processes that have winebus loaded: (pid, command)."""
    found = []
    for pid, cmdline in _processes():
        if "winebus" in _read(f"/proc/{pid}/maps"):
            found.append((pid, cmdline[:60]))
    return found


def kernel_hidraw():
    """The hidraw devices the kernel has: {name: (device number, HID_ID,
    the HID device's sysfs name)}."""
    nodes = {}
    for path in sorted(glob.glob("/sys/class/hidraw/hidraw*")):
        name = os.path.basename(path)
        uevent = _read(f"{path}/device/uevent")
        hid_id = re.search(r"^HID_ID=(\S+)", uevent, re.M)
        nodes[name] = (_read(f"{path}/dev").strip(), hid_id.group(1) if hid_id else "?",
                       os.path.basename(os.path.realpath(f"{path}/device")))
    return nodes


def dmesg_tail(lines=40):
    """The guest kernel's last lines about USB and HID."""
    try:
        out = subprocess.run(["dmesg"], capture_output=True, timeout=20).stdout
    except (OSError, subprocess.TimeoutExpired) as error:
        return [f"(dmesg: {error})"]
    wanted = re.compile(r"usb|hid|dummy|gadget|udc|ffs", re.I)
    return [l for l in out.decode(errors="replace").splitlines() if wanted.search(l)][-lines:]


def kernel_log_summary(whole):
    """One line on what the guest kernel said about the USB stack during the
    run (resets, timeouts, protocol errors, devices gone), and its lines
    about USB and HID as well when whole."""
    lines = dmesg_tail(400)
    counts = {what: sum(1 for l in lines if re.search(pattern, l, re.I)) for what, pattern in (
        ("resets", r"reset"), ("timeouts", r"time(d)? ?out|-110\b|ETIMEDOUT"),
        ("protocol errors", r"-71\b|EPROTO"), ("disconnects", r"disconnect"))}
    print("# guest kernel, USB and HID: " + ", ".join(f"{n} {w}" for w, n in counts.items()), flush=True)
    if whole:
        for line in lines[-60:]:
            print(f"    dmesg: {line}", flush=True)


def guest_report(wine, gadget=None, listed=None):
    """What the guest saw, for a wait on Wine that gave up: the kernel's
    hidraw devices, the nodes in the run's /dev and who holds them, winebus
    and what it logged, the gadget's state, the HID devices Wine listed last,
    and the kernel's log about USB and HID."""
    out = ["  what the guest saw:"]
    for name, (dev, hid_id, hid) in kernel_hidraw().items():
        out.append(f"    kernel: {name} dev {dev} HID_ID {hid_id} ({hid})")
    if not kernel_hidraw():
        out.append("    kernel: no hidraw device")
    for name in sorted(n for n in os.listdir("/dev") if n.startswith("hidraw")):
        try:
            st = os.stat("/dev/" + name)
            out.append(f"    /dev/{name}: {os.major(st.st_rdev)}:{os.minor(st.st_rdev)} "
                       f"mode {stat.S_IMODE(st.st_mode):o}")
        except OSError as error:
            out.append(f"    /dev/{name}: {error}")
    for target, holders in sorted(hidraw_holders().items()):
        out.append(f"    held open: {target} by " + ", ".join(f"{pid} {cmd}" for pid, cmd in holders))
    buses = winebus_processes()
    out.append("    winebus: " + (", ".join(f"pid {pid} {cmd}" for pid, cmd in buses)
                                  if buses else "not running"))
    if gadget is not None:
        code = gadget.process.poll()
        out.append(f"    gadget: {'running' if code is None else f'ended ({code})'}, "
                   f"node {gadget.node}")
        for state in glob.glob("/sys/class/udc/*/state"):
            out.append(f"    {state}: {_read(state).strip()}")
        for line in _read(gadget.err_file).splitlines()[-8:]:
            out.append(f"    gadget log: {line}")
    if listed is not None:
        out.append(f"    Wine listed: {listed}")
    log = wine.log_tail("services.log", 25)
    if log:
        out.append(log)
    out += [f"    dmesg: {line}" for line in dmesg_tail()]
    return "\n".join(out)


# --- waiting for Wine to list the key ---------------------------------------------

WINE_KEY_ID = "3689:8762"
# How long the key's hidraw node may be there without winebus holding it
# open, or be missing from the kernel, before the wait is known to be in
# vain: winebus opens a node as soon as it is told of it, and it is told
# once only.
GIVE_UP_AFTER = 30


class Lapse:
    """How long a condition has held without a break."""

    def __init__(self):
        self.since = None

    def holds(self, condition):
        now = time.monotonic()
        if not condition:
            self.since = None
            return 0.0
        if self.since is None:
            self.since = now
        return now - self.since


def wait_for_listing(host, present, gadget=None, timeout=90):
    """Waits until host's Wine lists the key (present) or no longer does;
    returns the key's entries. A wait for the key ends early when it cannot
    succeed: the gadget ended, the kernel has no node for the key, winebus
    is not running, or winebus has not opened the key's node. A wait that
    gives up says what the guest saw."""
    from vm_support import key_node  # noqa: E402 (vm_support imports nothing of this)
    started = time.monotonic()
    no_node, no_bus, not_opened = Lapse(), Lapse(), Lapse()
    reason = f"not in {timeout} s"
    listed = []
    while True:
        listed = [e for e in host.hid_list() if e.get("id") == WINE_KEY_ID]
        if bool(listed) == present:
            return listed
        if time.monotonic() - started >= timeout:
            break
        if present:
            node = key_node()
            buses = {pid for pid, _ in winebus_processes()}
            opened = node is not None and any(
                pid in buses for pid, _ in hidraw_holders().get(node, []))
            if gadget is not None and gadget.process.poll() is not None:
                reason = f"keyurl-gadget ended ({gadget.process.returncode})"
                break
            if no_node.holds(node is None) >= GIVE_UP_AFTER:
                reason = f"the kernel has had no hidraw node for the key for {GIVE_UP_AFTER} s"
                break
            if no_bus.holds(not buses) >= GIVE_UP_AFTER:
                reason = f"winebus has not been running for {GIVE_UP_AFTER} s"
                break
            if not_opened.holds(node is not None and not opened) >= GIVE_UP_AFTER:
                reason = f"winebus has not opened {node} in {GIVE_UP_AFTER} s: it missed the node"
                break
        time.sleep(0.2)
    raise AssertionError(f"{host.arch}: Wine {'never listed' if present else 'still lists'} "
                         f"the key ({reason}, after {time.monotonic() - started:.0f} s)\n"
                         + guest_report(host.wine, gadget, listed))
