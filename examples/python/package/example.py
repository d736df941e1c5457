#!/usr/bin/env python3
"""A Python host of the installed keyurl package (pip install ./python, or
the Debian package python3-keyurl): keyurl.set_web_addr from the command
line.

usage: example.py URL [DEVICE_PATH]

Prints the return value, the path the library used and the message; exits 0
when the address was stored, 1 when not, 2 on wrong usage or a URL that
cannot be given to the key (a character code page 936 lacks, a NUL),
refused before the key is touched."""
import sys

# docs-begin: python-package
import keyurl


def main(argv):
    if len(argv) not in (2, 3):
        print(f"usage: {argv[0]} URL [DEVICE_PATH]", file=sys.stderr)
        return 2
    try:
        result = keyurl.set_web_addr(argv[1], argv[2] if len(argv) == 3 else None)
    except ValueError as e:
        print(f"not stored: {e}", file=sys.stderr)
        return 2
    print(f"SetWebAddr returned {result.returned}")
    print(f"device path: {result.device_path}")
    print(f"message: {result.message}")
    return 0 if result.ok else 1
# docs-end: python-package


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", newline="\n")
    sys.exit(main(sys.argv))
