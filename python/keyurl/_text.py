"""What the key is given: a web address and a device path as the bytes
SetWebAddr takes, and the key's messages back as text."""
from __future__ import annotations

import os
import sys
from typing import Union

# The library's buffers: the device path is in and out, NUL included.
PATH_BUFFER = 260
MESSAGE_BUFFER = 42

Url = Union[str, bytes, bytearray, memoryview]
DevicePath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def url_bytes(url: Url) -> bytes:
    """The bytes the key keeps for url.

    A str is encoded in code page 936 (GBK), as the keyurl command and the
    Windows hosts store text, whatever the system's code page: ``"例"`` is
    ``b"\\xc0\\xfd"``. Bytes (bytes, bytearray, memoryview) are taken as
    they are.

    Raises ValueError for a character that code page 936 cannot hold and for
    a NUL (SetWebAddr reads up to the first one, so the key would get less
    than was asked for); TypeError for anything else. Nothing is refused for
    its length: that is the key's to say (see set_web_addr)."""
    if isinstance(url, str):
        data = _cp936(url)
    elif isinstance(url, (bytes, bytearray, memoryview)):
        data = bytes(url)
    else:
        raise TypeError(f"url must be str or bytes, not {type(url).__name__}")
    nul = data.find(b"\0")
    if nul >= 0:
        raise ValueError(f"the web address has a NUL at byte {nul}")
    return data


def _cp936(text: str) -> bytes:
    # Python's "gbk" is code page 936 but for one character: the euro sign,
    # which Windows' code page 936 and iconv's CP936 (what the keyurl
    # command uses) both store as the byte 80.
    data = bytearray()
    start = 0
    while True:
        try:
            data += text[start:].encode("gbk")
            return bytes(data)
        except UnicodeEncodeError as e:
            at = start + e.start
            if text[at] != "\u20ac":
                raise ValueError(f"U+{ord(text[at]):04X} at position {at} of the web "
                                 "address has no code page 936 (GBK) form") from None
            data += text[start:at].encode("gbk") + b"\x80"
            start = at + 1


def path_bytes(device_path: DevicePath | None) -> bytes:
    """The device path as SetWebAddr's buffer holds it: empty for None.

    On Linux a path is bytes as the file system has them (os.fsencode); on
    Windows keyurl.dll opens it with the ANSI functions, so a str is
    encoded in the system's ANSI code page (device paths are ASCII)."""
    if device_path is None:
        return b""
    path = os.fspath(device_path)
    if isinstance(path, str):
        if sys.platform == "win32":
            try:
                data = path.encode("mbcs", "strict")
            except UnicodeEncodeError as e:
                raise ValueError(f"U+{ord(path[e.start]):04X} of the device path has no "
                                 "form in the system's code page") from None
        else:
            data = os.fsencode(path)
    else:
        data = bytes(path)
    nul = data.find(b"\0")
    if nul >= 0:
        raise ValueError(f"the device path has a NUL at byte {nul}")
    if len(data) >= PATH_BUFFER:
        raise ValueError(f"the device path is {len(data)} bytes; the library's buffer "
                         f"holds {PATH_BUFFER - 1} and the NUL")
    return data


def path_text(data: bytes) -> str:
    """The path the library left in the buffer, as set_web_addr returns it;
    path_bytes turns it back into the same bytes."""
    if sys.platform == "win32":
        return data.decode("mbcs", "replace")
    return os.fsdecode(data)


def message_text(data: bytes) -> str:
    """One of the key's messages, which are code page 936 on every system."""
    return data.decode("gbk", "replace")
