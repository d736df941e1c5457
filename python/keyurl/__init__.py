"""keyurl: store a web address in the keyurl USB key (vendor 3689, product
8762) from Python.

    import keyurl

    result = keyurl.set_web_addr("http://例.cn/")
    print(result.ok, result.message, result.device_path)

set_web_addr calls SetWebAddr in keyurl's library, libkeyurl.so.1 on Linux
or keyurl.dll on Windows, through ctypes. Text is stored in code page 936
(GBK), as the keyurl command and every other host store it; bytes are
stored as they are. The key holds at most 165 bytes."""
from __future__ import annotations

import ctypes
from dataclasses import dataclass

from ._library import LIBRARY_NAME, LibraryNotFoundError, load_library, set_web_addr_function
from ._text import (MESSAGE_BUFFER, PATH_BUFFER, DevicePath, Url, message_text, path_bytes,
                    path_text, url_bytes)

__all__ = ["LIBRARY_NAME", "LibraryNotFoundError", "Result", "load_library", "set_web_addr",
           "url_bytes"]
__version__ = "1.0.0"


@dataclass(frozen=True)
class Result:
    """What one SetWebAddr call answered."""

    ok: bool
    """True when the whole record is in the key (SetWebAddr returned 1)."""
    message: str
    """One of the key's three messages: 设置成功。 (stored),
    写入加密锁错误，可能是写密码不正确。 (no key at the path, none found, a URL
    of 166 to 255 bytes, or the key refused the write) or
    输入的网址不能大于255个字符，请重新输入。 (a URL over 255 bytes)."""
    message_bytes: bytes
    """The message as the library gave it, in code page 936."""
    device_path: str
    """The path the library used: the one given, or the key's it found when
    none was given (empty when it found none). Pass it on later calls."""
    returned: int
    """SetWebAddr's return value: 1 or 0."""


def set_web_addr(url: Url, device_path: DevicePath | None = None) -> Result:
    """Stores url in the key at device_path, or in the first key the library
    finds when device_path is None or empty.

    url is a str (stored in code page 936) or bytes (stored as they are);
    see url_bytes. A URL the key cannot hold is not an exception: the
    result says so (ok is False, with the key's message), as it does when
    there is no key.

    Raises ValueError, before the key is touched, for text with a character
    that code page 936 lacks, a NUL in url or device_path, or a device path
    longer than the library's buffer; TypeError for other types;
    LibraryNotFoundError when the library cannot be loaded.

    On Linux the library also writes a failure's message to standard error
    (on Windows it shows it in a message box)."""
    data = url_bytes(url)
    path = ctypes.create_string_buffer(path_bytes(device_path), PATH_BUFFER)
    message = ctypes.create_string_buffer(MESSAGE_BUFFER)
    returned = set_web_addr_function()(data, path, message)
    return Result(ok=returned == 1, message=message_text(message.value),
                  message_bytes=message.value, device_path=path_text(path.value),
                  returned=returned)
