#!/usr/bin/env python3
"""The Python block of docs/hosts.md works as a reader takes it: saved as a
file and run, and typed (pasted) line by line into Python's interactive
prompt, where a compound statement ends only at a blank line. Either way it
must define set_web_addr, which must call the library (here with the path of
no key: 0, the path, the write failure message) and refuse text with no code
page 936 form before calling it.

usage: docs_python_paste.py SOURCE_DIR      (libkeyurl.so.1 on LD_LIBRARY_PATH)
"""
import code
import contextlib
import io
import os
import re
import sys

WRITE_FAILURE = "写入加密锁错误，可能是写密码不正确。"
BLOCK = re.compile(r"<!-- from examples/python/keyurl\.py: python -->\n```python\n(.*?)\n```",
                   re.S)


def as_file(snippet):
    names = {}
    exec(compile(snippet, "hosts.md", "exec"), names)
    return names


def as_typed(snippet):
    """What the interactive prompt leaves defined, and what it printed."""
    console = code.InteractiveConsole()
    printed = io.StringIO()
    with contextlib.redirect_stderr(printed), contextlib.redirect_stdout(printed):
        for line in snippet.split("\n") + [""]:
            console.push(line)
    return console.locals, printed.getvalue()


def check(names, how):
    faults = []
    store = names.get("set_web_addr")
    if store is None:
        return [f"{how}: set_web_addr is not defined"]
    got = store("http://例.cn/", "/nonexistent/hidraw")
    if got != (0, "/nonexistent/hidraw", WRITE_FAILURE):
        faults.append(f"{how}: set_web_addr with no key gave {got!r}")
    try:
        store("http://a.cn/\U0001F600", "/nonexistent/hidraw")
        faults.append(f"{how}: U+1F600 was not refused")
    except ValueError as e:
        if "code page 936" not in str(e):
            faults.append(f"{how}: U+1F600 refused with {e!r}")
    return faults


def main():
    doc = open(os.path.join(sys.argv[1], "docs", "hosts.md"), encoding="utf-8").read()
    block = BLOCK.search(doc)
    if not block:
        print("FAIL: docs/hosts.md shows no block of examples/python/keyurl.py: python")
        return 1
    snippet = block.group(1)
    faults = []
    try:
        faults += check(as_file(snippet), "run as a file")
    except Exception as e:  # the reader would see this traceback
        faults.append(f"run as a file: {e!r}")
    names, printed = as_typed(snippet)
    if "Error" in printed:
        faults.append(f"typed into the prompt: {printed.strip()}")
    try:
        faults += check(names, "typed into the prompt")
    except Exception as e:
        faults.append(f"typed into the prompt, then called: {e!r}")
    for fault in faults:
        print("FAIL: " + fault)
    if not faults:
        print("the Python block of docs/hosts.md works run as a file and typed into the prompt")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
