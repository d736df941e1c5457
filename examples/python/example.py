#!/usr/bin/env python3
"""A Python host: keyurl.set_web_addr (keyurl.py, beside this file) from the
command line.

usage: example.py URL [DEVICE_PATH]

Prints the return value, the path buffer and the message; exits 0 when the
address was stored, 1 when not, 2 on wrong usage or a URL with a character
that code page 936 lacks (refused before the key is touched)."""
import sys

# docs-begin: python-call
import keyurl


def main(argv):
    if len(argv) not in (2, 3):
        print(f"usage: {argv[0]} URL [DEVICE_PATH]", file=sys.stderr)
        return 2
    try:
        returned, path, message = keyurl.set_web_addr(*argv[1:])
    except ValueError as e:
        print(f"not stored: {e}", file=sys.stderr)
        return 2
    print(f"SetWebAddr returned {returned}")
    print(f"device path: {path}")
    print(f"message: {message}")
    return 0 if returned == 1 else 1
# docs-end: python-call


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", newline="\n")
    sys.exit(main(sys.argv))
