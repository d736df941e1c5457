#!/usr/bin/env python3
"""The Python package keyurl as pip installed it, called as a program calls
it: against a libkeyurl.so.1 whose key is a key model (what reaches the
key's memory, what is refused before the key is touched, the result), then,
each in a process of its own, against the real library with no key and
with no library to be found.

usage: package_test.py --site DIR --fake-key-library DIR --library DIR --version V
"""
import argparse
import dataclasses
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SUCCESS = "设置成功。"
LENGTH_MESSAGE = "输入的网址不能大于255个字符，请重新输入。"
WRITE_FAILURE = "写入加密锁错误，可能是写密码不正确。"
MARKER = b"Kelmor6A"
RECORD = 320  # the marker, the flag, the length byte, then the URL

# Chinese in the host, the path and the query: 例 C0 FD, 路径 C2 B7 BE B6,
# 示 CA BE, each one character and two bytes; UTF-8 would give others.
CHINESE_URL = "http://例.cn/路径?q=示例"
CHINESE_BYTES = bytes.fromhex("687474703A2F2F C0FD 2E636E2F C2B7BEB6 3F713D CABEC0FD")

ARGS = None
keyurl = None  # imported from --site in main()


class FakeKey:
    """The tree the fake library's key lives in, and its memory."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="keyurl-python-")
        self.root = self.dir.name
        for relative, uevent in (
                ("hidraw0", "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C077\nHID_NAME=Mouse\n"),
                ("hidraw5", "DRIVER=hid-generic\nHID_ID=0003:00003689:00008762\nHID_NAME=Key\n")):
            device = os.path.join(self.root, "sys/class/hidraw", relative, "device")
            os.makedirs(device)
            with open(os.path.join(device, "uevent"), "w") as f:
                f.write(uevent)
        os.makedirs(os.path.join(self.root, "dev"))
        os.makedirs(os.path.join(self.root, "lock"))
        self.node = os.path.join(self.root, "dev", "hidraw5")
        import ctypes
        # The library reads the root when it is loaded.
        os.environ["KEYURL_SYSROOT"] = self.root
        path = os.path.join(ARGS.fake_key_library, "libkeyurl.so.1")
        keyurl.load_library(path)
        self.library = ctypes.CDLL(path)
        self.library.KeyurlTestKeyMemory.restype = ctypes.c_uint
        self.library.KeyurlTestKeyRequests.restype = ctypes.c_uint
        self._buffer = ctypes.create_string_buffer(2048)

    def memory(self):
        n = self.library.KeyurlTestKeyMemory(self._buffer, len(self._buffer))
        return self._buffer.raw[:n]

    def requests(self):
        return self.library.KeyurlTestKeyRequests()


KEY = None


class UrlBytes(unittest.TestCase):
    """str to the bytes the key keeps, and what cannot be given to it."""

    def test_text_is_code_page_936_and_bytes_are_kept(self):
        for url, want in (
                ("https://example.com/", b"https://example.com/"),
                (CHINESE_URL, CHINESE_BYTES),
                # Python's "gbk" lacks the euro sign; code page 936 has it at 80.
                ("\u20ac5", b"\x805"),
                ("a\u20ac例\u20ac", b"a\x80\xc0\xfd\x80"),
                ("", b""),
                # Bytes are not re-encoded, not even UTF-8 ones.
                ("例".encode("utf-8"), b"\xe4\xbe\x8b"),
                (bytearray(b"http://a/"), b"http://a/"),
                (memoryview(b"\xc0\xfd"), b"\xc0\xfd")):
            with self.subTest(url=url):
                self.assertEqual(keyurl.url_bytes(url), want)

    def test_refused(self):
        for url, error, says in (
                ("http://a.cn/\U0001F600", ValueError, "U+1F600 at position 12"),
                ("http://a.cn/\u0e01", ValueError, "U+0E01 at position 12"),
                ("\u20ac\U0001F600", ValueError, "U+1F600 at position 1"),
                ("\udce4", ValueError, "U+DCE4"),  # a byte os.fsdecode could not decode
                ("a\0b", ValueError, "NUL at byte 1"),
                ("例\0", ValueError, "NUL at byte 2"),
                (b"http://a/\0", ValueError, "NUL at byte 9"),
                (42, TypeError, "not int"),
                (None, TypeError, "not NoneType")):
            with self.subTest(url=url):
                with self.assertRaises(error) as caught:
                    keyurl.url_bytes(url)
                self.assertIn(says, str(caught.exception))
                if error is ValueError and isinstance(url, str) and "\0" not in url:
                    self.assertIn("code page 936", str(caught.exception))


class Store(unittest.TestCase):
    """set_web_addr against the key model: what reaches the key, and the result."""

    def stored(self, url, want_bytes, path=None):
        result = keyurl.set_web_addr(url, path)
        self.assertEqual(result, keyurl.Result(ok=True, message=SUCCESS,
                                               message_bytes=SUCCESS.encode("gbk"),
                                               device_path=os.fsdecode(path) if path else KEY.node,
                                               returned=1))
        memory = KEY.memory()
        self.assertEqual(memory[RECORD:RECORD + 10], MARKER + bytes([1, len(want_bytes)]))
        self.assertEqual(memory[RECORD + 10:RECORD + 10 + len(want_bytes)], want_bytes)
        return result

    def test_found_by_discovery_then_given_path(self):
        found = self.stored("http://例.cn/", b"http://\xc0\xfd.cn/")
        self.assertEqual(found.device_path, KEY.node)
        self.stored(CHINESE_URL, CHINESE_BYTES, found.device_path)
        self.stored(b"http://b/", b"http://b/", pathlib.Path(KEY.node))  # path-like: a path too

    def test_the_longest_url_the_key_holds(self):
        url = "http://" + "例" * 78 + "ab"
        self.assertEqual(len(url.encode("gbk")), 165)
        self.stored(url, url.encode("gbk"))

    def test_what_the_key_cannot_hold_is_a_result_and_leaves_it_as_it_was(self):
        self.stored("http://kept.cn/", b"http://kept.cn/")
        for url, message in (("http://" + "例" * 78 + "abc", WRITE_FAILURE),  # 166 bytes
                             ("https://" + "q" * 244 + ".cn/", LENGTH_MESSAGE)):  # 256 bytes
            self.assertIn(len(keyurl.url_bytes(url)), (166, 256))
            for path in (None, KEY.node):
                with self.subTest(bytes=len(keyurl.url_bytes(url)), path=path):
                    before, requests = KEY.memory(), KEY.requests()
                    result = keyurl.set_web_addr(url, path)
                    self.assertEqual(result, keyurl.Result(
                        ok=False, message=message, message_bytes=message.encode("gbk"),
                        device_path=path or "", returned=0))
                    self.assertEqual(KEY.requests(), requests)
                    self.assertEqual(KEY.memory(), before)

    def test_no_key_at_the_path(self):
        for path in (os.path.join(KEY.root, "dev", "hidraw9"), "/" + "x" * 258):
            with self.subTest(path=path[:40]):
                result = keyurl.set_web_addr("http://a.cn/", path)
                self.assertEqual((result.ok, result.returned, result.message, result.device_path),
                                 (False, 0, WRITE_FAILURE, path))

    def test_refused_before_the_key_is_touched(self):
        self.stored("http://kept.cn/", b"http://kept.cn/")
        for url, path, error in (("http://a.cn/\U0001F600", None, ValueError),
                                 ("http://a.cn/\0", KEY.node, ValueError),
                                 ("http://a.cn/", KEY.node + "\0", ValueError),
                                 ("http://a.cn/", "/" + "x" * 259, ValueError),  # 260 bytes
                                 ("http://a.cn/", b"/" * 300, ValueError),
                                 ("http://a.cn/", 5, TypeError),
                                 (5, KEY.node, TypeError)):
            with self.subTest(url=url, path=str(path)[:40]):
                before, requests = KEY.memory(), KEY.requests()
                with self.assertRaises(error):
                    keyurl.set_web_addr(url, path)
                self.assertEqual(KEY.requests(), requests)
                self.assertEqual(KEY.memory(), before)

    def test_the_result_is_frozen(self):
        result = self.stored("http://a/", b"http://a/")
        with self.assertRaises(dataclasses.FrozenInstanceError):
            result.ok = False

    def test_a_library_that_does_not_load_is_refused_and_the_package_still_stores(self):
        for path, says in (("/nonexistent/libkeyurl.so.1", "No such file"),
                           # a library, but not keyurl's
                           ("libc.so.6", "SetWebAddr")):
            with self.subTest(path=path):
                with self.assertRaises(keyurl.LibraryNotFoundError) as caught:
                    keyurl.load_library(path)
                self.assertIsInstance(caught.exception, OSError)
                self.assertIn(f"keyurl's library {path} could not be loaded", str(caught.exception))
                self.assertIn(says, str(caught.exception))
        self.stored("http://still.cn/", b"http://still.cn/")


def run_python(code, library_dir):
    """code in a Python of its own, with the package from --site and
    library_dir as the loader's only extra folder."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "PYTHONPATH": ARGS.site, "LD_LIBRARY_PATH": library_dir,
           "PYTHONIOENCODING": "utf-8"}
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          encoding="utf-8", timeout=60)


class Installed(unittest.TestCase):
    """The package as pip installed it, in processes of their own."""

    def test_the_real_library_with_no_key_at_the_path(self):
        # Found by its soname through LD_LIBRARY_PATH on the first call.
        ran = run_python("import keyurl\n"
                         "r = keyurl.set_web_addr('http://例.cn/', '/nonexistent/hidraw')\n"
                         "print(repr((r.ok, r.returned, r.message, r.message_bytes, r.device_path)))\n"
                         "print(keyurl.__file__)",
                         ARGS.library)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        lines = ran.stdout.split("\n")
        self.assertEqual(lines[0], repr((False, 0, WRITE_FAILURE, WRITE_FAILURE.encode("gbk"),
                                         "/nonexistent/hidraw")))
        self.assertEqual(os.path.dirname(os.path.dirname(lines[1])), ARGS.site)
        self.assertIn(WRITE_FAILURE, ran.stderr)  # the library's box, on Linux a line

    def test_no_library_import_works_and_the_call_says_where_to_look(self):
        with tempfile.TemporaryDirectory() as empty:
            ran = run_python("import keyurl\n"
                             "try:\n"
                             "    keyurl.set_web_addr('http://a.cn/')\n"
                             "except keyurl.LibraryNotFoundError as e:\n"
                             "    print('refused:', isinstance(e, OSError), e)\n"
                             "else:\n"
                             "    print('loaded')",
                             empty)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        if installed_on_this_machine():
            # The loader's cache has it (libkeyurl1 is installed here): then
            # the same call must find that one.
            self.assertEqual(ran.stdout, "loaded\n")
            return
        self.assertTrue(ran.stdout.startswith(
            "refused: True keyurl's library libkeyurl.so.1 could not be loaded ("), ran.stdout)
        for says in ("apt install libkeyurl1", "ldconfig", "LD_LIBRARY_PATH",
                     "keyurl.load_library()"):
            self.assertIn(says, ran.stdout)

    def test_the_version_is_the_project_s(self):
        ran = run_python("import importlib.metadata, keyurl\n"
                         "print(importlib.metadata.version('keyurl'), keyurl.__version__)", "")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout, f"{ARGS.version} {ARGS.version}\n")


def installed_on_this_machine():
    ran = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True)
    return "libkeyurl.so.1 " in ran.stdout


def main():
    global ARGS, KEY, keyurl
    parser = argparse.ArgumentParser()
    for option in ("--site", "--fake-key-library", "--library", "--version"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.site = os.path.abspath(ARGS.site)
    sys.path.insert(0, ARGS.site)
    import keyurl as installed
    keyurl = installed
    if os.path.dirname(os.path.dirname(os.path.abspath(keyurl.__file__))) != ARGS.site:
        print(f"FAIL: keyurl was imported from {keyurl.__file__}, not {ARGS.site}")
        return 1
    KEY = FakeKey()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() and program.result.testsRun else 1


if __name__ == "__main__":
    sys.exit(main())
