#!/usr/bin/env python3
"""A Python host through ctypes: keyurl.dll (stdcall, WinDLL) on Windows,
libkeyurl.so.1 (CDLL) on Linux.

usage: example.py URL [DEVICE_PATH]

Prints the return value, the path buffer and the message; exits 0 when the
address was stored, 1 when not, 2 on wrong usage."""
import sys

# docs-begin: python
import ctypes

if sys.platform == "win32":
    # Python 3.8+ looks for DLLs beside python.exe and in the system folders,
    # not in PATH or the current folder: name the folder of keyurl.dll with
    # os.add_dll_directory(r"C:\keyurl\bin") first, or give the full path.
    keyurl = ctypes.WinDLL("keyurl.dll")          # WinDLL: stdcall
else:
    # The soname, found through LD_LIBRARY_PATH or the ldconfig cache.
    keyurl = ctypes.CDLL("libkeyurl.so.1")
keyurl.SetWebAddr.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
keyurl.SetWebAddr.restype = ctypes.c_int


def store_web_addr(url, device_path=b""):
    """Returns (return value, path buffer, message). An empty device_path lets
    the library find the key; the path it found comes back."""
    path = ctypes.create_string_buffer(device_path, 260)
    message = ctypes.create_string_buffer(42)
    returned = keyurl.SetWebAddr(url, path, message)
    # The message is GBK (code page 936) whatever the system's code page is.
    return returned, path.value, message.value.decode("gbk")
# docs-end: python


def main(argv):
    if len(argv) not in (2, 3):
        print(f"usage: {argv[0]} URL [DEVICE_PATH]", file=sys.stderr)
        return 2
    # Arguments as the bytes they came in, as the library takes them.
    args = [a.encode(sys.getfilesystemencoding(), "surrogateescape") for a in argv[1:]]
    if len(args) == 2 and len(args[1]) >= 260:
        print("device path too long", file=sys.stderr)
        return 2
    returned, path, message = store_web_addr(*args)
    out = sys.stdout.buffer
    out.write(b"SetWebAddr returned %d\n" % returned)
    out.write(b"device path: " + path + b"\n")
    out.write(b"message: " + message.encode("utf-8") + b"\n")
    return 0 if returned == 1 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
