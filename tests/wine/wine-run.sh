#!/bin/sh
# Runs one Windows program under Wine: CMake's emulator for the x64 tests,
# and through wine32-run.sh for the x86 ones (KEYURL_WINE_LOADER then names
# Wine's 32-bit loader).
# The prefix comes from WINEPREFIX (set per test); it has been started by
# prefix.sh, so this process never becomes the one that wineserver and its
# services inherit their output from. No display: MessageBoxA then returns at
# once, and no test but the box test may depend on one.
: "${WINEPREFIX:?WINEPREFIX must name the build's Wine prefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec "${KEYURL_WINE_LOADER:-/usr/lib/wine/wine64}" "$@"
