#!/bin/sh
# wine-vm.sh VM_DIR BUILD_DIR X64_HOST_DIR X86_HOST_DIR
#
# Runs wine_cases.py in the test VM: both keyurl.dll builds, from the
# Windows host in X64_HOST_DIR and X86_HOST_DIR, on Wine's own HID stack
# against the gadget key of BUILD_DIR.
#
# The Wine prefix is made here first, once, in VM_DIR/wine-template:
# wineboot takes a quarter of a minute on this machine and many times that
# under TCG. winebus is told to leave SDL alone (without libSDL2 its SDL bus
# is all it starts, and the hidraw bus never runs) and to find hidraw nodes
# by watching /dev (the guest runs no udev daemon to announce a key that is
# plugged in later).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vm_dir=$1 build=$2 x64=$3 x86=$4
mkdir -p "$vm_dir"
template=$(cd "$vm_dir" && pwd)/wine-template

make_template() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="$template"
  wine=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver
  quiet() { "$@" </dev/null >/dev/null 2>&1; }
  rm -rf "$template"
  mkdir -p "$template"
  # No display: the prefix is made as the guest will use it.
  (unset DISPLAY WAYLAND_DISPLAY
   quiet "$wineserver" -p
   quiet "$wine" wineboot -i
   winebus='HKLM\System\CurrentControlSet\Services\winebus'
   quiet "$wine" reg add "$winebus" /v "Enable SDL" /t REG_DWORD /d 0 /f
   quiet "$wine" reg add "$winebus" /v DisableUdevd /t REG_DWORD /d 1 /f
   # -k then -w: the registry is written out before the template is used.
   quiet "$wineserver" -k || true
   quiet "$wineserver" -w || true)
  grep -q '"DisableUdevd"=dword:00000001' "$template/system.reg" || {
    echo "wine-vm.sh: the winebus options are not in $template/system.reg" >&2
    exit 1
  }
  touch "$template/.keyurl-ready"
}

# Wine updates a prefix older than its wine.inf on the next start, which the
# guest, whose DLL folders are read-only links, could not: remake it then.
if [ ! -f "$template/.keyurl-ready" ] || [ /usr/share/wine/wine.inf -nt "$template/.keyurl-ready" ]; then
  started=$(date +%s)
  make_template
  echo "wine-vm.sh: prefix template made in $(( $(date +%s) - started )) s"
fi
exec bash "$here/vm-run.sh" "$vm_dir" python3 "$here/wine_cases.py" "$build" "$template" "$x64" "$x86"
