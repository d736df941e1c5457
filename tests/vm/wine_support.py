"""Wine in the test VM: the prefix made on the host and brought into the
guest, one wineserver with the prefix's services, the Windows host program
kept running under one of Wine's loaders, and the /dev that winebus
watches, with the hidraw nodes made the way udev makes them."""
import os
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
            # Wine's HID errors (a feature report the kernel refused) go to
            # the logs that a failed run prints.
            "WINEDEBUG": "-all,err+hid,err+hid_report,err+plugplay",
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
        self.made = set()
        self.running = True
        self.thread = threading.Thread(target=self.follow, daemon=True)
        self.thread.start()

    def sync(self):
        present = {}
        for name in os.listdir("/sys/class/hidraw"):
            try:
                with open(f"/sys/class/hidraw/{name}/dev") as f:
                    major, minor = f.read().split(":")
                present[name] = os.makedev(int(major), int(minor))
            except (OSError, ValueError):
                pass  # going away while read
        for name in sorted(self.made - present.keys()):
            os.unlink("/dev/" + name)
            self.made.discard(name)
        for name in sorted(present.keys() - self.made):
            # 0600, as the kernel makes hidraw nodes: no umask takes from it.
            os.mknod("/dev/" + name, stat.S_IFCHR | 0o600, present[name])
            self.made.add(name)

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
