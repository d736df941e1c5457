#!/usr/bin/env python3
"""Runs a C example host under Wine against the test hid.dll's key and checks
what a host cannot see: the program's exit status, what it printed, the
key's memory after it ended and the requests the key took.

usage: example_check.py RUNNER PROGRAM

RUNNER is the build's Wine runner (wine-run.sh or wine32-run.sh); an exit of
77 from it (no 32-bit loader) is passed on as the skip it is. The web address
is the 20-byte one whose requests tests/support/url_requests.h writes out
byte for byte; the key is a fresh type-0 one.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
URL = "https://kelmor.cn/ab"
REPORT_LENGTH = 33  # the test hid.dll's feature report, report ID included
RECORD_START = 320


def expected_requests():
    """kBlockKeyRequests of url_requests.h: the key's 21-byte requests."""
    with open(os.path.join(HERE, "..", "support", "url_requests.h"), encoding="utf-8") as f:
        header = f.read()
    block = re.search(r"kBlockKeyRequests = \{(.*?)\};", header, re.S).group(1)
    requests = []
    for line in re.findall(r'"> ([0-9A-F ]+)"', block):
        requests.append(bytes.fromhex(line))
    assert requests, "no requests found in url_requests.h"
    return requests


def main():
    runner, program = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        record_file = os.path.join(work, "key-record.txt")
        env = dict(os.environ, KEYURL_TEST_KEY_RECORD="Z:" + record_file.replace("/", "\\"))
        done = subprocess.run(["/bin/sh", runner, program, URL], env=env, capture_output=True,
                              text=True, errors="replace", timeout=150)
        sys.stdout.write(done.stdout)
        sys.stderr.write(done.stderr)
        if done.returncode == 77:
            return 77
        if done.returncode != 0:
            failures.append(f"exit status {done.returncode}, not 0")
        if "SetWebAddr returned 1\n" not in done.stdout:
            failures.append("it did not print 'SetWebAddr returned 1'")
        if not os.path.exists(record_file):
            failures.append("the test hid.dll wrote no record of the key (did the program end?)")
            return report(failures)
        memory, requests, count = None, [], None
        with open(record_file, encoding="ascii") as f:
            for line in f:
                label, _, value = line.strip().partition(" ")
                if label == "memory":
                    memory = bytes.fromhex(value)
                elif label == "request":
                    requests.append(bytes.fromhex(value))
                elif label == "requests":
                    count = int(value)

    record = b"Kelmor6A" + bytes([1, len(URL)]) + URL.encode()
    want = bytearray(len(memory or b""))
    want[RECORD_START:RECORD_START + len(record)] = record
    if memory != bytes(want):
        changed = [a for a in range(min(len(memory or b""), len(want))) if memory[a] != want[a]]
        failures.append(f"the key's memory is not the record at {RECORD_START} and zeros "
                        f"elsewhere; bytes that differ: {changed[:16]}")
    expected = [r + bytes(REPORT_LENGTH - len(r)) for r in expected_requests()]
    if count != len(expected) or requests != expected:
        failures.append(f"the key took {count} requests, {len(expected)} expected:")
        for k in range(max(len(requests), len(expected))):
            got = requests[k].hex(" ").upper() if k < len(requests) else "-"
            wanted = expected[k].hex(" ").upper() if k < len(expected) else "-"
            mark = "  " if got == wanted else "!="
            failures.append(f"  {mark} got  {got}\n     want {wanted}")
    return report(failures)


def report(failures):
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("the key holds the record and took exactly the expected requests")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
