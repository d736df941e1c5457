"""The hosts of examples/ (C through the linker and through dlopen, C++,
Python ctypes, C# under Mono, Object Pascal) and the Python package of
python/ as pip installed it into the build tree, each run as its own program
as a user runs it, through libkeyurl.so.1 found by LD_LIBRARY_PATH, against
the gadget key. For every host: no key, an empty path filled by discovery,
a given path, URLs the key cannot hold (166 bytes: the write failure
message) and the library does not take (256 bytes: the length message), and
the path of a key that is gone, and a URL with Chinese in it: the hosts
that take text (Python, C#, Pascal) turn it into code page 936 themselves,
the C and C++ hosts are given its code page 936 bytes, and the key must hold
those bytes (例 is C0 FD); the text hosts must refuse, before the key is
touched, text with a character that code page 936 lacks. Each case checks
the exit status, the three lines the host prints (return value, path buffer,
message decoded from GBK), the box on standard error, the reports on the
wire and the key's memory.

usage (in the VM, as root): host_cases.py BUILD_DIR NAME=PROGRAM... python-site=DIR
(DIR: where pip installed the package, for the python-package host)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm_support import (LENGTH_MESSAGE, MARKER, SUCCESS, WRITE_FAILURE,  # noqa: E402
                        Cases, Gadget, equal, expected_set, key_node, run,
                        wait_until)

BUILD = sys.argv[1]
PROGRAMS = dict(arg.split("=", 1) for arg in sys.argv[2:])
PYTHON_SITE = PROGRAMS.pop("python-site", None)
LIBRARY_DIR = os.path.join(BUILD, "platform", "linux")
WORK = "/run/keyurl-vm-hosts"
os.makedirs(WORK, exist_ok=True)
os.makedirs("/run/lock", exist_ok=True)
os.chmod("/run/lock", 0o1777)

# How each host is started, whether it takes the URL as bytes or as text
# (which it turns into code page 936), and what of it runs here. The Windows
# branch of every host (stdcall, keyurl.dll) is compiled only where a Windows
# compiler for its language is; these cases run the Linux branch.
HOSTS = {
    "c-import": ([], "bytes", "C linked with libkeyurl.so (cdecl); its keyurl.dll "
                              "import-library branch runs under Wine in wine_example_import"),
    "c-loadlibrary": ([], "bytes", "C with dlopen(\"libkeyurl.so.1\"); its LoadLibraryA "
                                   "branch runs under Wine in wine_example_loadlibrary"),
    "cpp": ([], "bytes", "C++ linked with libkeyurl.so; its Windows branch (keyurl.h's WINAPI, "
                         "MultiByteToWideChar) is built from the zip and run under Wine in "
                         "windows_distribution"),
    "python": ([sys.executable], "text",
               "keyurl.py with ctypes.CDLL(\"libkeyurl.so.1\"), text encoded \"gbk\"; "
               "not run here: ctypes.WinDLL(\"keyurl.dll\") (stdcall)"),
    "python-package": ([sys.executable], "text",
                       "examples/python/package/example.py over the keyurl package that pip installed "
                       "into the build tree: ctypes.CDLL(\"libkeyurl.so.1\"), str encoded in "
                       "code page 936, the Result; not run here: ctypes.WinDLL(\"keyurl.dll\")"),
    "csharp": (["mono"], "text",
               "KeyUrl.Store: Mono's code page 936, DllImport(\"keyurl.dll\") mapped to "
               "libkeyurl.so.1 by Example.exe.config; on x64 Linux StdCall is the one "
               "convention, so the stdcall marshalling of a 32-bit Windows process and .NET "
               "Core's CodePagesEncodingProvider are not run here"),
    "pascal": ([], "text", "the unit KeyUrl, Free Pascal's TEncoding.GetEncoding(936) through "
                           "iconv, the cdecl external 'keyurl' branch; not run here: the stdcall "
                           "external 'keyurl.dll' branch (no Windows Free Pascal here)"),
}

URL166 = "https://" + "p" * 154 + ".cn/"   # one byte more than the key holds
URL256 = "https://" + "q" * 244 + ".cn/"   # one byte more than the length byte holds
assert len(URL166) == 166 and len(URL256) == 256


def host_env(host):
    env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8",
           "LD_LIBRARY_PATH": LIBRARY_DIR}
    if host == "python-package":
        if not PYTHON_SITE or not os.path.isdir(os.path.join(PYTHON_SITE, "keyurl")):
            raise AssertionError(f"the package was not installed ({PYTHON_SITE!r}): "
                                 "python_package_pip_install sets it up")
        env["PYTHONPATH"] = PYTHON_SITE
    return env


def command(host, url, path=None):
    """The host's command line; url as text or as bytes, passed as it is."""
    launcher, _, _ = HOSTS[host]
    program = PROGRAMS.get(host)
    if not program or not os.path.exists(program):
        raise AssertionError(f"the {host} host was not built ({program!r}): "
                             "is its compiler installed (scripts/setup.sh)?")
    return launcher + [program, url] + ([path] if path is not None else [])


def call(host, url, path=None):
    """Runs the host; returns its exit status, the three values it printed
    and its standard error."""
    args = command(host, url, path)
    status, out, err = run(args, env=host_env(host))
    lines = out.split("\n")
    if len(lines) != 4 or lines[3] != "" or not lines[0].startswith("SetWebAddr returned ") \
            or not lines[1].startswith("device path: ") or not lines[2].startswith("message: "):
        raise AssertionError(f"{host} printed {out!r} (status {status}, stderr {err!r})")
    returned = int(lines[0][len("SetWebAddr returned "):])
    return status, returned, lines[1][len("device path: "):], lines[2][len("message: "):], err


def check_outcome(got, returned, path, message, what):
    status, got_returned, got_path, got_message, err = got
    equal(got_returned, returned, what + ": SetWebAddr's return value")
    equal(status, 0 if returned == 1 else 1, what + ": exit status")
    equal(got_path, path, what + ": path buffer")
    equal(got_message, message, what + ": message decoded from GBK")
    # On Linux the library's error box is a line on standard error.
    if returned == 1:
        equal(err, "", what + ": standard error (no box)")
    elif message not in err:
        raise AssertionError(f"{what}: the box {message!r} not on standard error {err!r}")


def check_wire(gadget, want, what):
    lines = gadget.since_mark()
    requests = gadget.requests(lines)
    equal([r.key() for r in requests], want, what + ": requests on the wire")
    equal(sum(1 for line in lines if line.startswith("< ")), len(requests),
          what + ": one answer read per request")


def no_key(host):
    equal(key_node(), None, "no key node")
    check_outcome(call(host, f"http://{host}.example/none"), 0, "", WRITE_FAILURE, "no key")


def found_by_discovery(host, gadget):
    url = f"http://{host}.example/found"
    gadget.since_mark()
    check_outcome(call(host, url), 1, gadget.node, SUCCESS, "empty path")
    check_wire(gadget, expected_set(url, 0), "empty path")
    memory = gadget.memory()
    equal(memory[320:330], MARKER + bytes([1, len(url)]), "marker, flag and length in the key")
    equal(memory[330:330 + len(url)], url.encode(), "the URL in the key")


def given_path(host, gadget):
    # Shorter than the last one: the bytes after it must stay as they were,
    # since the host sends its URL and no more.
    url = f"http://{host}.example/"
    before = gadget.memory()
    gadget.since_mark()
    check_outcome(call(host, url, gadget.node), 1, gadget.node, SUCCESS, "given path")
    check_wire(gadget, expected_set(url, 0), "given path")
    memory = gadget.memory()
    equal(memory[329], len(url), "length byte")
    equal(memory[330:330 + len(url)], url.encode(), "the URL in the key")
    equal(memory[330 + len(url):], before[330 + len(url):], "the key's memory after the URL")


def too_long(host, gadget, url, message, path):
    """A URL the key cannot hold (166 bytes) or the library does not take
    (256 bytes): refused before anything is sent, so the key keeps its
    record whole, and an empty path stays empty."""
    before = gadget.memory()
    gadget.since_mark()
    check_outcome(call(host, url, path), 0, path or "", message, f"{len(url)} bytes")
    equal(gadget.requests(gadget.since_mark()), [], f"{len(url)} bytes: requests on the wire")
    equal(gadget.memory(), before, "the key's memory")


# Chinese in the path and the query: 例 is C0 FD in code page 936, 示 CA BE,
# 路径 C2 B7 BE B6; each is one character and two bytes. UTF-8 would give
# other bytes (例 is E4 BE 8B), and so would a host that encodes with the
# locale's character set.
CHINESE_URL = "http://例.cn/路径?q=示例"
CHINESE_BYTES = bytes.fromhex("687474703A2F2F C0FD 2E636E2F C2B7BEB6 3F713D CABEC0FD")
assert CHINESE_URL.encode("gbk") == CHINESE_BYTES


def chinese(host, gadget):
    """The key must hold the code page 936 bytes of the text: the text hosts
    are given the text (in UTF-8, the locale's), the byte hosts the bytes."""
    _, takes, _ = HOSTS[host]
    url = CHINESE_URL if takes == "text" else CHINESE_BYTES
    gadget.since_mark()
    check_outcome(call(host, url, gadget.node), 1, gadget.node, SUCCESS, "Chinese URL")
    check_wire(gadget, expected_set(CHINESE_BYTES, 0), "Chinese URL")
    memory = gadget.memory()
    equal(memory[329], len(CHINESE_BYTES), "length byte")
    equal(memory[330:330 + len(CHINESE_BYTES)], CHINESE_BYTES, "the URL's bytes in the key")


def refused_text(host, gadget, url):
    """Text with a character that code page 936 lacks: the host says so and
    exits 2 before the key is touched; the key keeps what it held."""
    before = gadget.memory()
    gadget.since_mark()
    status, out, err = run(command(host, url, gadget.node), env=host_env(host))
    equal((status, out), (2, ""), "exit status and standard output")
    if "code page 936" not in err:
        raise AssertionError(f"standard error does not say why: {err!r}")
    equal(gadget.requests(gadget.since_mark()), [], "requests on the wire")
    equal(gadget.memory(), before, "the key's memory")


def installed_package():
    """The package host imports the copy pip installed, not one beside it
    in the source tree."""
    status, out, err = run([sys.executable, "-c", "import keyurl; print(keyurl.__file__)"],
                           env=host_env("python-package"))
    equal((status, err), (0, ""), "import keyurl")
    equal(out, os.path.join(PYTHON_SITE, "keyurl", "__init__.py") + "\n", "where keyurl is from")


def gone_key(host, node):
    equal(key_node(), None, "no key node")
    check_outcome(call(host, f"http://{host}.example/gone", node), 0, node, WRITE_FAILURE,
                  "the path of a gone key")


def main():
    cases = Cases()
    for host, (_, _, part) in HOSTS.items():
        print(f"# {host}: {part}", flush=True)
    cases.case("python-package: imported from the pip install", installed_package)
    for host in HOSTS:
        cases.case(f"{host}: no key", no_key, host)
    gadget = Gadget(BUILD, WORK, "hosts", key_type=0)
    for host in HOSTS:
        cases.case(f"{host}: empty path, found by discovery", found_by_discovery, host, gadget)
        cases.case(f"{host}: given path", given_path, host, gadget)
        for name, url, message, path in (
                ("166 bytes, given path", URL166, WRITE_FAILURE, gadget.node),
                ("166 bytes, empty path", URL166, WRITE_FAILURE, None),
                ("256 bytes, given path", URL256, LENGTH_MESSAGE, gadget.node),
                ("256 bytes, empty path", URL256, LENGTH_MESSAGE, None)):
            cases.case(f"{host}: {name}", too_long, host, gadget, url, message, path)
        cases.case(f"{host}: Chinese URL, stored in code page 936", chinese, host, gadget)
        if HOSTS[host][1] == "text":
            # A character outside the Basic Multilingual Plane (a surrogate
            # pair in C# and Pascal) and one inside it (Thai).
            for name, url in (("U+1F600", "http://a.cn/\U0001F600"),
                              ("U+0E01", "http://a.cn/\u0e01")):
                cases.case(f"{host}: {name}, which code page 936 lacks, refused", refused_text,
                           host, gadget, url)
    node = gadget.node
    equal(gadget.stop(), 0, "gadget exit status")
    equal(wait_until(gadget.gone, 10), True, "the key's node goes away")
    for host in HOSTS:
        cases.case(f"{host}: the path of a gone key", gone_key, host, node)
    return cases.finish()


if __name__ == "__main__":
    sys.exit(main())
