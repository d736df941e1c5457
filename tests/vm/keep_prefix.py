"""Copies a Wine prefix made in the VM out through the VM's share, so that
the next run finds it made.

usage (in the VM): keep_prefix.py PREFIX DEST

Nearly all of a prefix (some 1.1 GB of 1.2) is Wine's own DLLs and
programs, which wineboot copies byte for byte from Wine's folders into
system32 and syswow64. Through the share, under TCG, copying them took
about three minutes: each is kept as a link to Wine's file of the same name
instead, when that file has the same size and begins with the same 4 KB
(its headers, among them Wine's mark of a built-in DLL and the build's
time stamp, are in the first); reading both files whole took nearly as
long as the copy, and the keep still took 30 to 56 s comparing 64 KB.
Wine's folders are the same paths in the guest and on this machine. The
rest is copied.
The copy is made under DEST.part and renamed to DEST when whole, so that a
copy cut short is never taken for a prefix.
"""
import os
import shutil
import sys
import time

# Where Wine keeps what wineboot copies into a prefix: the x64 files, then
# the x86 ones.
WINE_FOLDERS = ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                "/usr/lib/i386-linux-gnu/wine/i386-windows")
HEAD = 4096


def wine_original(path):
    """Wine's own file that path is a copy of, or None."""
    name = os.path.basename(path)
    size = os.path.getsize(path)
    for folder in WINE_FOLDERS:
        original = os.path.join(folder, name)
        if (os.path.isfile(original) and os.path.getsize(original) == size
                and head(path) == head(original)):
            return original
    return None


def head(path):
    with open(path, "rb") as f:
        return f.read(HEAD)


def keep(prefix, dest):
    started = time.monotonic()
    part = dest + ".part"
    shutil.rmtree(part, ignore_errors=True)
    linked = copied = 0
    for root, dirs, files in os.walk(prefix):
        rel = os.path.relpath(root, prefix)
        out = os.path.normpath(os.path.join(part, rel))
        os.makedirs(out, exist_ok=True)
        shutil.copystat(root, out)
        for name in dirs + files:
            path = os.path.join(root, name)
            target = os.path.join(out, name)
            if os.path.islink(path):
                os.symlink(os.readlink(path), target)
            elif name in files:
                original = None
                if rel.startswith("drive_c/windows"):
                    original = wine_original(path)
                if original:
                    os.symlink(original, target)
                    linked += os.path.getsize(path)
                else:
                    shutil.copy2(path, target)
                    copied += os.path.getsize(path)
        # Links to folders are kept as links, not walked.
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]
    # The ready mark last, with the time it had.
    shutil.copystat(os.path.join(prefix, ".keyurl-ready"), os.path.join(part, ".keyurl-ready"))
    os.rename(part, dest)
    print(f"# prefix kept: {copied >> 20} MB copied, {linked >> 20} MB linked to Wine's own files, "
          f"{time.monotonic() - started:.0f} s", flush=True)


if __name__ == "__main__":
    keep(sys.argv[1], sys.argv[2])
