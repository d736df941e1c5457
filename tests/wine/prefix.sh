#!/bin/sh
# prefix.sh start|stop TEMPLATE PREFIX
#
# start: makes TEMPLATE once (a booted prefix with Wine's virtual desktop, so
# that a closed box does not wait for a window manager), copies it to a fresh
# PREFIX (registry and named objects are per prefix, so every run starts
# clean), and starts wineserver and the services with their input and output
# detached: the services inherit the first Wine process's output, and a
# CTest or a pipe would wait for it to close.
# stop: ends PREFIX's wineserver and everything it started.
set -eu
action=$1
template=$2
prefix=$3

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

quiet() { "$@" </dev/null >/dev/null 2>&1; }

make_template() {
  rm -rf "$template"
  mkdir -p "$template"
  export WINEPREFIX="$template"
  quiet "$wineserver" -p
  quiet "$wine" wineboot -i
  quiet "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  quiet "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f
  # -k then -w: the registry is written out before the template is copied.
  quiet "$wineserver" -k || true
  quiet "$wineserver" -w || true
  touch "$template/.keyurl-ready"
}

case "$action" in
  start)
    [ -f "$template/.keyurl-ready" ] || make_template
    if [ -d "$prefix" ]; then
      WINEPREFIX="$prefix" quiet "$wineserver" -k || true
      WINEPREFIX="$prefix" quiet "$wineserver" -w || true
      rm -rf "$prefix"
    fi
    cp -a "$template" "$prefix"
    export WINEPREFIX="$prefix"
    quiet "$wineserver" -p
    quiet "$wine" wineboot
    echo "Wine prefix $prefix started"
    ;;
  stop)
    export WINEPREFIX="$prefix"
    quiet "$wineserver" -k || true
    quiet "$wineserver" -w || true
    echo "Wine prefix $prefix stopped"
    ;;
  *)
    echo "usage: prefix.sh start|stop TEMPLATE PREFIX" >&2
    exit 2
    ;;
esac
