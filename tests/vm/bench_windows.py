"""What a Windows write costs on Wine's own HID stack, in the VM: SetWebAddr
from the x64 and the x86 keyurl.dll beside a bare Win32 program's floor (the
key's path opened once, the same feature reports sent and their answers
read, the handle closed), in the same run, against the same gadget key.
Prints figures and their ratios; asserts nothing about them, and fails only
when it cannot measure.

For a 20-byte URL on a type-0 key and a 165-byte URL on a type-3 key, per DLL:
- SetWebAddr with the key's path given (no discovery), and with an empty
  path (discovery first), as the host measures the call (GetTickCount);
- the floor: the requests one such call sent, as the gadget logged them,
  replayed by the same host process on one handle (QueryPerformanceCounter).

usage, from the source tree (scripts/bench.sh runs it after the Linux figures):
  sh tests/vm/wine-vm.sh build/vm "$PWD/build" \
      "$PWD/build-win64/vm-host" "$PWD/build-win32/vm-host" bench_windows.py [--runs N]
"""
import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import Gadget, wait_until  # noqa: E402
from wine_support import WINE32, WINE64, HidrawNodes, Wine, WindowsHost  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("template")
parser.add_argument("x64")
parser.add_argument("x86")
parser.add_argument("--runs", type=int, default=5)
ARGS = parser.parse_args()
WORK = "/tmp/keyurl-wine-bench"
KEY_ID = "3689:8762"


def key_path(host):
    found = []

    def listed():
        found[:] = [e["path"] for e in host.hid_list() if e.get("id") == KEY_ID]
        return bool(found)
    if not wait_until(listed, 120):
        raise SystemExit(f"bench_windows: {host.arch}: Wine never lists the key")
    return found[0]


def bare(host, path, requests):
    host.send(f"bare {path.encode().hex()} {','.join(requests)}")
    text = host.line(timeout=240)
    fields = dict(f.split("=", 1) for f in text.split()[1:])
    if fields.get("done") != str(len(requests)):
        raise SystemExit(f"bench_windows: {host.arch}: the floor failed: {text}")
    return float(fields["ms"])


def measure(hosts, gadget, url):
    rows = {}
    for host in hosts:
        path = key_path(host)
        host.set_web_addr(url, path)  # the first call of a process pays for its start
        gadget.since_mark()
        given = []
        for _ in range(ARGS.runs):
            answer = host.set_web_addr(url, path)
            if answer["result"] != 1:
                raise SystemExit(f"bench_windows: {host.arch}: SetWebAddr failed")
            given.append(answer["ms"])
        # The gadget logs a report as spaced hex; the host takes it unspaced.
        requests = [line[2:].replace(" ", "") for line in gadget.since_mark()
                    if line.startswith("> ")]
        requests = requests[:len(requests) // ARGS.runs]
        found = [host.set_web_addr(url, "")["ms"] for _ in range(ARGS.runs)]
        floors = [bare(host, path, requests) for _ in range(ARGS.runs)]
        rows[host.arch] = {
            "round trips": len(requests),
            "SetWebAddr, path given": statistics.median(given),
            "SetWebAddr, empty path": statistics.median(found),
            "floor (open, round trips, close)": statistics.median(floors),
        }
    return rows


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    nodes = HidrawNodes()
    wine = Wine(WORK, ARGS.template)
    started = time.monotonic()
    wine.start()
    print(f"# Wine's services started in {time.monotonic() - started:.1f} s", flush=True)
    hosts = [WindowsHost(wine, "x64", WINE64, ARGS.x64), WindowsHost(wine, "x86", WINE32, ARGS.x86)]
    try:
        for title, key_type, url in (("20-byte URL, type-0 key", 0, "http://example.com/a"),
                                     ("165-byte URL, type-3 key", 3, "https://" + "k" * 153 + ".cn/")):
            gadget = Gadget(ARGS.build, WORK, f"bench{key_type}", key_type=key_type)
            try:
                rows = measure(hosts, gadget, url)
            finally:
                gadget.stop()
                for host in hosts:
                    wait_until(lambda: not [e for e in host.hid_list() if e.get("id") == KEY_ID], 60)
            print(f"\n{title} (median of {ARGS.runs})", flush=True)
            for arch, figures in rows.items():
                floor = figures["floor (open, round trips, close)"]
                print(f"  {arch}: {figures['round trips']} round trips")
                for name, figure in figures.items():
                    if name != "round trips":
                        print(f"    {name:34s} {figure:9.1f} ms   {figure / floor:5.2f} x floor")
    finally:
        for host in hosts:
            host.quit()
        wine.stop()
        nodes.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
