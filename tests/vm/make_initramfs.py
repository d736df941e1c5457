#!/usr/bin/env python3
"""Builds the test VM's initramfs: busybox, the init script, and the kernel
modules the key needs on a real USB stack (dummy_hcd, configfs, FunctionFS,
usbhid) plus virtio and 9p for the host's root. Modules come from the same
kernel package as the vmlinuz; their load order is worked out from each
module's own "depends=" record, since the unpacked package has no
modules.dep.

usage: make_initramfs.py KERNEL_DIR INIT_SCRIPT OUTPUT
"""
import gzip
import io
import os
import shutil
import subprocess
import sys
import tempfile

WANTED = [
    # virtio transport and 9p: the host's root, shared read-only
    "virtio_pci", "9pnet_virtio", "9p",
    # the USB device side: a loopback controller, configfs gadgets, FunctionFS
    "dummy_hcd", "configfs", "libcomposite", "usb_f_fs",
    # the USB host side: the HID class driver that makes /dev/hidrawN
    "usbhid", "hid_generic",
]


def index_modules(root):
    found = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            if name.endswith(".ko"):
                found[name[:-3].replace("-", "_")] = os.path.join(dirpath, name)
    return found


def depends(path):
    with open(path, "rb") as f:
        data = f.read()
    start = data.find(b"\0depends=")
    if start < 0:
        return []
    value = data[start + len(b"\0depends="):data.index(b"\0", start + 1)].decode()
    return [d.replace("-", "_") for d in value.split(",") if d]


def load_order(modules):
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        if name not in modules:
            sys.exit(f"make_initramfs: no module {name} in the kernel package")
        for dep in depends(modules[name]):
            visit(dep)
        order.append(name)

    for name in WANTED:
        visit(name)
    return order


def main():
    kernel_dir, init_script, output = sys.argv[1:4]
    modules = index_modules(os.path.join(kernel_dir, "modules", "kernel"))
    order = load_order(modules)
    with tempfile.TemporaryDirectory() as root:
        for sub in ("bin", "sbin", "proc", "sys", "dev", "newroot", "modules", "tmp"):
            os.makedirs(os.path.join(root, sub))
        shutil.copy("/bin/busybox", os.path.join(root, "bin", "busybox"))
        os.symlink("busybox", os.path.join(root, "bin", "sh"))
        shutil.copy(init_script, os.path.join(root, "init"))
        os.chmod(os.path.join(root, "init"), 0o755)
        for name in order:
            shutil.copy(modules[name], os.path.join(root, "modules", name + ".ko"))
        with open(os.path.join(root, "modules", "order"), "w") as f:
            f.write("\n".join(order) + "\n")
        listing = subprocess.run(["find", "."], cwd=root, check=True,
                                 capture_output=True).stdout
        archive = subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root,
                                 input=listing, check=True, capture_output=True).stdout
    with open(output, "wb") as f:
        f.write(gzip.compress(archive, compresslevel=1))
    print(f"make_initramfs: {len(order)} modules: {' '.join(order)}")


if __name__ == "__main__":
    main()
