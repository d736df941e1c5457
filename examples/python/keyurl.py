"""keyurl: SetWebAddr for Python hosts, through ctypes: keyurl.dll (stdcall,
WinDLL) on Windows, libkeyurl.so.1 (CDLL) on Linux. Copy this file beside
your program and `import keyurl`.

The key keeps a web address as bytes, and keyurl's commands store text in
code page 936 (GBK): set_web_addr does the same with a str, whatever the
system's code page is, and refuses text that code page 936 cannot hold.
bytes are stored as they are."""
# docs-begin: python
import ctypes
import sys

if sys.platform == "win32":
    # Python 3.8+ looks for DLLs beside python.exe and in the system folders,
    # not in PATH or the current folder: name the folder of keyurl.dll with
    # os.add_dll_directory(r"C:\keyurl\bin") first, or give the full path.
    _library = ctypes.WinDLL("keyurl.dll")          # WinDLL: stdcall
else:
    # The soname, found through LD_LIBRARY_PATH or the ldconfig cache.
    _library = ctypes.CDLL("libkeyurl.so.1")

_library.SetWebAddr.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
_library.SetWebAddr.restype = ctypes.c_int


def url_bytes(url):
    """The bytes the key keeps: a str in code page 936 ("gbk"), bytes as
    they are. Raises ValueError for a character that code page 936 lacks
    and for a NUL (the library reads up to the first one)."""
    if isinstance(url, str):
        try:
            data = url.encode("gbk")
        except UnicodeEncodeError as e:
            raise ValueError(f"U+{ord(url[e.start]):04X} at position {e.start} "
                             "has no code page 936 form") from None
    else:
        data = bytes(url)
    if b"\0" in data:
        raise ValueError("a NUL at position %d" % data.index(b"\0"))
    return data


def set_web_addr(url, device_path=""):
    """Stores url (str or bytes) in the key. Returns (return value, device
    path, message): 1 when the whole record is in the key, else 0; the path
    the library used (an empty device_path lets it find the key: pass the
    path again on later calls); one of the key's three messages as str.
    Raises ValueError, before the key is touched, for text the key cannot
    be given."""
    data = url_bytes(url)
    # Device paths are ASCII (\\?\hid#vid_3689&pid_8762#..., /dev/hidraw0).
    given = device_path.encode("ascii") if isinstance(device_path, str) else device_path
    if len(given) >= 260:
        raise ValueError("the device path does not fit 260 bytes")
    path = ctypes.create_string_buffer(given, 260)
    message = ctypes.create_string_buffer(42)
    returned = _library.SetWebAddr(data, path, message)
    # The message is in code page 936 whatever the system's code page is.
    return returned, path.value.decode("ascii", "replace"), message.value.decode("gbk")
# docs-end: python
