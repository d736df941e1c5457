"""Finding keyurl's library and declaring SetWebAddr to ctypes: keyurl.dll
(stdcall) on Windows, libkeyurl.so.1 (the C convention) elsewhere."""
from __future__ import annotations

import ctypes
import sys
import threading
from typing import Any, Optional

if sys.platform == "win32":
    LIBRARY_NAME = "keyurl.dll"
    _WHERE = ("Python 3.8 and later look for DLLs beside python.exe, in the system folders "
              "and in folders given to os.add_dll_directory(), not in PATH or the current "
              "folder: call os.add_dll_directory(r\"C:\\keyurl\\bin\") or "
              "keyurl.load_library(r\"C:\\keyurl\\bin\\keyurl.dll\") first. A 32-bit Python "
              "needs the x86 DLL, a 64-bit one the x64 DLL.")
else:
    LIBRARY_NAME = "libkeyurl.so.1"
    _WHERE = ("Install the library (Debian: apt install libkeyurl1), or, for one built "
              "from source, run ldconfig after cmake --install, or name its folder in "
              "LD_LIBRARY_PATH (build/platform/linux in a build tree), or give its path "
              "to keyurl.load_library().")


class LibraryNotFoundError(OSError):
    """keyurl's library could not be loaded; the message says what was
    tried, the system's reason, and where the library is looked for."""


_lock = threading.Lock()
_function: Optional[Any] = None


def load_library(path: Optional[str] = None) -> None:
    """Loads keyurl's library now, from path when given (a file name or a
    full path), else by LIBRARY_NAME through the system's search. The first
    set_web_addr does this itself; a program calls it to choose the file
    (a keyurl.dll beside it, say) or to learn at start-up that the library
    is missing. Loading again replaces the library used.

    Raises LibraryNotFoundError when the library cannot be loaded or has no
    SetWebAddr."""
    global _function
    name = path if path is not None else LIBRARY_NAME
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL  # type: ignore[attr-defined]
    try:
        library = loader(name)
        function = library.SetWebAddr
    except (OSError, AttributeError) as e:
        raise LibraryNotFoundError(f"keyurl's library {name} could not be loaded ({e}). "
                                   + _WHERE) from e
    function.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    function.restype = ctypes.c_int
    with _lock:
        _function = function


def set_web_addr_function() -> Any:
    """SetWebAddr, loading the library on first use."""
    with _lock:
        function = _function
    if function is None:
        load_library()
        with _lock:
            function = _function
    return function
