#!/bin/sh
# box-run.sh TEMPLATE PREFIX PROGRAM [ARGS...]
#
# Runs the box test where a box can appear: under Xvfb, in a copy of the
# prefix of its own (with its own wineserver, started on this display), and
# with code page 936 as the process's ANSI code page, which Wine takes from
# the locale. MessageBoxA reads the message in that code page. The program
# runs under KEYURL_WINE_LOADER (Wine's 32-bit loader for the x86 build), or
# wine64; an x86 run where the 32-bit loader cannot start is skipped (77),
# as wine32-run.sh skips the other x86 tests.
set -eu
template=$1
prefix=$2
shift 2

if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  echo "box-run.sh: the zh_CN.UTF-8 locale is not generated (see scripts/test-windows.sh)" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "box-run.sh: xvfb-run is missing" >&2; exit 1; }
loader=${KEYURL_WINE_LOADER:-/usr/lib/wine/wine64}
if [ "$loader" = /usr/lib/wine/wine ] && ! "$loader" --version >/dev/null 2>&1; then
  echo "skipped: this machine's kernel runs no 32-bit x86 code ($loader does not start)"
  exit 77
fi
export KEYURL_WINE_LOADER="$loader"

rm -rf "$prefix"
cp -a "$template" "$prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# KEYURL_WINE_LC_ALL: another locale, for a test that must not run in
# code page 936.
export LC_ALL="${KEYURL_WINE_LC_ALL:-zh_CN.UTF-8}"

status=0
xvfb-run -a -s "-screen 0 1024x768x24" /bin/sh -c '
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
  /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
  "$KEYURL_WINE_LOADER" "$@"
  status=$?
  /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
  /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
  exit $status' box-run "$@" || status=$?
rm -rf "$prefix"
exit $status
