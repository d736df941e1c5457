"""keyurl.dll, x64 and x86, on Windows' HID stack as Wine provides it: a
Windows host program loads the DLL and calls SetWebAddr; Wine's hid.dll,
hidclass and winebus carry the feature reports to the kernel's hidraw, usbhid
and dummy_hcd, and keyurl-gadget answers them as the key. Each case checks
the return value, the whole message and path buffers, the reports on the
wire and the key's whole memory.

One Wine prefix, one wineserver and one host process per DLL serve every
case: under TCG a Wine process takes seconds to start, a prefix a minute.

usage (in the VM, as root):
  wine_cases.py BUILD_DIR PREFIX_TEMPLATE X64_HOST_DIR X86_HOST_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import (LENGTH_MESSAGE, MARKER, PASSWORD, SUCCESS, WRITE_FAILURE,  # noqa: E402
                        Cases, Gadget, contains, equal, expected_set)
from wine_support import (WINE32, WINE64, HidrawNodes, Wine, WindowsHost,  # noqa: E402
                          kernel_log_summary, wait_for_listing)

BUILD, TEMPLATE, X64_DIR, X86_DIR = sys.argv[1:5]
# --prefix-check: only what tells a usable prefix from one that is not (the
# key presented, one write from each DLL, the key let go), for a prefix made
# the other way than the one the full cases use.
PREFIX_CHECK = sys.argv[5:] == ["--prefix-check"]
WORK = "/tmp/keyurl-wine"

# keyurl.exe beside the x64 host's folder, in the same MinGW build.
KEYURL_EXE = os.path.join(os.path.dirname(os.path.abspath(X64_DIR)), "keyurl.exe")
# The serial number the type-0 key is given; keyurl.exe reads it through
# hid.dll's HidD_GetSerialNumberString.
SERIAL = "WINE-KEY-7"
URL20 = "http://example.com/a"            # 20 bytes
URL165 = "https://" + "w" * 153 + ".cn/"  # 165 bytes
assert len(URL20) == 20 and len(URL165) == 165

KEY_ID = "3689:8762"
# What Wine names a USB HID interface: its hardware ID, the interface number,
# an instance, and the HID interface class.
KEY_PATH = re.compile(r"^\\\\\?\\hid#vid_3689&pid_8762&mi_00#[^#]+"
                      r"#\{4d1e55b2-f16f-11cf-88cb-001111000030\}$", re.IGNORECASE)
PATH_BUFFER, MESSAGE_BUFFER, FILL = 260, 64, 0x5A
REPORT_LENGTH = 21

# --- what a case checks ---------------------------------------------------------

def wait_for_key(host, present, gadget=None, timeout=90):
    """winebus sees a hidraw node come and go through inotify on /dev; the
    key is there for Windows once hidclass has started its device. A wait
    that cannot succeed ends early, and one that gives up says what the
    guest saw (wine_support.wait_for_listing)."""
    found = wait_for_listing(host, present, gadget, timeout)
    if not present:
        return None
    host.key_path = found[0]["path"]
    return host.key_path


def plug_in(hosts, gadget):
    """Every host's Wine lists the key once it is plugged in."""
    if not hosts:
        raise AssertionError("no Windows host to look with")
    for host in hosts:
        wait_for_key(host, True, gadget)


def buffer_with(text, size):
    """A buffer as the host leaves it when the library wrote text and its
    terminator: the fill after it untouched."""
    return text + b"\0" + bytes([FILL]) * (size - len(text) - 1)


def check_call(host, answer, stored, message, path_after):
    equal(answer["result"], 1 if stored else 0, "SetWebAddr's result")
    equal(answer["message"], buffer_with(message.encode("gbk"), MESSAGE_BUFFER),
          "the message buffer")
    equal(answer["path"], buffer_with(path_after.encode(), PATH_BUFFER), "the path buffer")
    if host.arch == "x86":
        # The caller pushed 12 bytes of arguments; a stdcall function takes
        # them off again.
        equal(answer["stack"], "0", "argument bytes left on the stack by SetWebAddr")


def check_wire(gadget, lines, want):
    """The requests in order, and each report whole as it crossed the bus:
    report ID 2, the password, the data, zeros to its end; one answer read
    after each request."""
    requests = gadget.requests(lines)
    equal([r.key() for r in requests], want, "requests on the wire")
    for r in requests:
        equal(len(r.report), REPORT_LENGTH, f"length of the report of {r}")
        equal(r.report[0], 2, f"report ID of {r}")
        if r.command == 0x05:
            fields = 2
        else:
            equal(bytes(r.password), PASSWORD, f"password bytes of {r}")
            fields = 13 + (len(r.data) if r.command == 0x13 else 0)
        equal(bytes(r.report[fields:]), bytes(REPORT_LENGTH - fields), f"padding of {r}")
    answers = [line for line in lines if line.startswith("< ")]
    equal(len(answers), len(requests), "answers read, one per request")


def stored_memory(before, url):
    url = url.encode() if isinstance(url, str) else url
    after = bytearray(before)
    record = MARKER + bytes([1, len(url)]) + url
    after[320:320 + len(record)] = record
    return bytes(after)


def set_stores(host, gadget, url, key_type, given_path):
    """SetWebAddr stores url: result 1, the success message, the path
    buffer (the given path, or the key's Windows path found by discovery),
    exactly the commands for this key type on the wire, and the record, and
    nothing else, written into the key's memory."""
    key_path = wait_for_key(host, True, gadget)
    before = gadget.memory()
    gadget.since_mark()
    answer = host.set_web_addr(url, key_path if given_path else "")
    check_call(host, answer, True, SUCCESS, key_path)
    if not KEY_PATH.match(key_path):
        raise AssertionError(f"the key's path {key_path!r} is not a Windows HID interface path")
    check_wire(gadget, gadget.since_mark(), expected_set(url, key_type))
    equal(gadget.memory(), stored_memory(before, url), "the key's memory")
    print(f"    SetWebAddr took {answer['ms']} ms", flush=True)


def set_refused_early(host, gadget, url, message):
    """A URL the record cannot hold fails before anything reaches the key."""
    key_path = wait_for_key(host, True, gadget)
    before = gadget.memory()
    gadget.since_mark()
    answer = host.set_web_addr(url, key_path)
    check_call(host, answer, False, message, key_path)
    equal(gadget.since_mark(), [], "reports on the wire")
    equal(gadget.memory(), before, "the key's memory")


def refused_password(host, gadget):
    """The key refuses the write password: the marker block is the only
    request, its answer a refusal, and the call fails."""
    key_path = wait_for_key(host, True, gadget)
    before = gadget.memory()
    gadget.since_mark()
    answer = host.set_web_addr(URL20, "")
    check_call(host, answer, False, WRITE_FAILURE, key_path)
    lines = gadget.since_mark()
    check_wire(gadget, lines, expected_set(URL20, 0)[:1])
    if lines[-1].split()[1] == "00":
        raise AssertionError(f"the key's answer {lines[-1]!r} is not a refusal")
    equal(gadget.memory(), before, "the key's memory")


def no_key(host, kept_path):
    """No key: the call fails, and a path buffer that came in empty stays
    empty; the path of the last key, kept by the host, stays as it was."""
    path = host.key_path if kept_path else ""
    if kept_path and not path:
        raise AssertionError("Wine never listed a key whose path could be kept")
    answer = host.set_web_addr(URL20, path)
    check_call(host, answer, False, WRITE_FAILURE, path)


def presents_key(host):
    """What Wine's SetupDi, HidD_GetAttributes and HidP_GetCaps present,
    printed whole so that a failure here or later shows it: one interface
    with the key's IDs, its vendor usage, the 21-byte feature report and no
    input or output report."""
    wait_for_key(host, True)
    entries = host.hid_list()
    for e in entries:
        print("    " + " ".join(f"{k}={v}" for k, v in e.items()), flush=True)
    keys = [e for e in entries if e.get("id") == KEY_ID]
    equal(len(keys), 1, "interfaces with the key's IDs")
    key = keys[0]
    equal((key["opened"], key.get("usage"), key.get("input"), key.get("output"), key.get("feature")),
          ("1", "ff00:0001", "0", "0", str(REPORT_LENGTH)), "the key's capabilities")
    if not KEY_PATH.match(key["path"]):
        raise AssertionError(f"the key's path {key['path']!r} is not a Windows HID interface path")


def keyurl_exe(wine, *args):
    p = subprocess.run([WINE64, KEYURL_EXE, "--json", *args], env=wine.env,
                       capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def json_lines(out):
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def exe_set_by_serial(wine, gadget):
    """keyurl.exe set --serial with the key's serial stores it; one no key
    has fails with the keys that are there named, and nothing on the wire."""
    url = "http://by-serial.example/"
    before = gadget.memory()
    gadget.since_mark()
    status, out, err = keyurl_exe(wine, "set", url, "--serial", SERIAL)
    equal(status, 0, f"exit status ({out}{err})")
    answer = json_lines(out)[-1]
    equal((answer.get("stored"), answer.get("serial")), (True, SERIAL), f"the answer {answer}")
    check_wire(gadget, gadget.since_mark(), expected_set(url, 0))
    equal(gadget.memory(), stored_memory(before, url), "the key's memory")

    before = gadget.memory()
    status, out, err = keyurl_exe(wine, "set", "http://wrong-serial.example/", "--serial", "NOT-" + SERIAL)
    if status == 0:
        raise AssertionError("stored with a serial no key has: " + out)
    contains(out + err, f"No key has the serial number NOT-{SERIAL}; the keys plugged in are ", "why")
    contains(out + err, f"serial {SERIAL}", "the key there named by its serial")
    equal(gadget.since_mark(), [], "reports on the wire")
    equal(gadget.memory(), before, "the key's memory")


def exe_set_all(wine, gadget):
    """keyurl.exe set --all writes the one key there, and says so."""
    url = "http://every-key.example/"
    before = gadget.memory()
    gadget.since_mark()
    status, out, err = keyurl_exe(wine, "set", url, "--all")
    equal(status, 0, f"exit status ({out}{err})")
    lines = json_lines(out)
    equal([(line.get("serial"), line.get("stored")) for line in lines[:-1]], [(SERIAL, True)],
          "the keys written")
    equal(lines[-1], {"keys_stored": 1, "keys_failed": 0}, "the summary")
    check_wire(gadget, gadget.since_mark(), expected_set(url, 0))
    equal(gadget.memory(), stored_memory(before, url), "the key's memory")


# --- the run --------------------------------------------------------------------

def timed(what, function, *args):
    started = time.monotonic()
    result = function(*args)
    print(f"# {what}: {time.monotonic() - started:.1f} s", flush=True)
    return result


def start_hosts(cases, wine):
    hosts = []
    for arch, loader, folder, bits in (("x64", WINE64, X64_DIR, 64), ("x86", WINE32, X86_DIR, 32)):
        def start():
            host = timed(f"{arch} host's first answer", WindowsHost, wine, arch, loader, folder)
            equal(host.ready.split()[-1], f"bits={bits}", "the host's word size")
            hosts.append(host)
        cases.case(f"{arch}: the host loads keyurl.dll and finds SetWebAddr", start)
    return hosts


def stop_gadget(gadget, hosts):
    equal(gadget.stop(), 0, "the gadget's exit status")
    for host in hosts:
        wait_for_key(host, False, gadget)


def main():
    cases = Cases()
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    nodes = HidrawNodes()
    wine = timed("prefix copied into the guest", Wine, WORK, TEMPLATE)
    timed("wineserver and the prefix's services started", wine.start)
    hosts = start_hosts(cases, wine)

    def each_host(name, function, *args):
        for host in hosts:
            cases.case(f"{host.arch}: {name}", function, host, *args)

    def plugged(name, **options):
        gadget = Gadget(BUILD, WORK, name, **options)
        cases.case(f"{name} key plugged in: Wine presents it", plug_in, hosts, gadget)
        return gadget

    gadget = None
    try:
        gadget = plugged("type-0", key_type=0, serial=SERIAL)
        each_host("Wine's HID stack presents the key", presents_key)
        each_host("type 0: 20 bytes, empty path filled by discovery",
                  set_stores, gadget, URL20, 0, False)
        if PREFIX_CHECK:
            cases.case("type-0 key unplugged: Wine lets it go", stop_gadget, gadget, hosts)
            gadget = None
            return cases.finish()
        for name, url in (("20 bytes", URL20), ("165 bytes", URL165), ("empty URL", "")):
            each_host(f"type 0: {name}, given path", set_stores, gadget, url, 0, True)
        each_host("type 0: 166 bytes fail before the wire",
                  set_refused_early, gadget, URL165 + "x", WRITE_FAILURE)
        each_host("type 0: 256 bytes fail with the length message",
                  set_refused_early, gadget, "h" * 256, LENGTH_MESSAGE)
        cases.case("keyurl.exe set --serial: the key's serial, and one no key has",
                   exe_set_by_serial, wine, gadget)
        cases.case("keyurl.exe set --all", exe_set_all, wine, gadget)
        cases.case("type-0 key unplugged: Wine lets it go", stop_gadget, gadget, hosts)

        gadget = plugged("type-3", key_type=3)
        each_host("type 3: 20 bytes, empty path filled by discovery",
                  set_stores, gadget, URL20, 3, False)
        each_host("type 3: 165 bytes, given path", set_stores, gadget, URL165, 3, True)
        cases.case("type-3 key unplugged: Wine lets it go", stop_gadget, gadget, hosts)

        gadget = plugged("refusing", key_type=0, password="0123456789ABCDEF")
        each_host("a refused password", refused_password, gadget)
        cases.case("refusing key unplugged: Wine lets it go", stop_gadget, gadget, hosts)
        gadget = None

        each_host("no key, empty path", no_key, False)
        each_host("no key, the path of a key that is gone", no_key, True)
    finally:
        if gadget is not None and gadget.process.poll() is None:
            gadget.stop()
        for host in hosts:
            host.quit()
        wine.stop()
        nodes.stop()
        # Here, so that the prefix check's early return says it too.
        if cases.failed:
            for name in ["services.log"] + [h.err_name for h in hosts]:
                print(wine.log_tail(name, 40), flush=True)
        kernel_log_summary(cases.failed)
    return cases.finish()


if __name__ == "__main__":
    sys.exit(main())
