#!/bin/sh
# CMake's emulator for the x86 tests: the program under Wine's 32-bit loader
# (Debian's wine32:i386), through wine-run.sh. Where this machine's kernel
# runs no 32-bit x86 code (no IA-32 emulation, or it is switched off) the
# loader itself cannot start: the test says so and is skipped (77); the VM
# tier still runs the x86 DLL, in a kernel that does.
here=$(dirname "$0")
loader=/usr/lib/wine/wine
if ! "$loader" --version >/dev/null 2>&1; then
  if [ ! -x "$loader" ]; then
    echo "skipped: $loader is missing (package wine32:i386, see scripts/setup.sh)"
  else
    echo "skipped: this machine's kernel runs no 32-bit x86 code ($loader does not start)"
  fi
  exit 77
fi
KEYURL_WINE_LOADER=$loader exec /bin/sh "$here/wine-run.sh" "$@"
