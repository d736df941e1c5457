#!/bin/sh
# wine-vm.sh VM_DIR BUILD_DIR X64_HOST_DIR X86_HOST_DIR
#
# Runs wine_cases.py and chaos_wine.py in the test VM, in one boot: both
# keyurl.dll builds, from the Windows host in X64_HOST_DIR and X86_HOST_DIR,
# and keyurl.exe, on Wine's own HID stack against the gadget key of BUILD_DIR.
#
# The Wine prefix is made first, once, in VM_DIR/wine-template: wineboot
# takes a quarter of a minute on this machine and many times that under TCG.
# Its 32-bit half (syswow64) is made by Wine's 32-bit loader, so where this
# machine's kernel runs no 32-bit x86 code the prefix is made in the VM
# instead, at every run (the VM's kernel always runs it). winebus is told to
# leave SDL alone (without libSDL2 its SDL bus is all it starts, and the
# hidraw bus never runs) and to find hidraw nodes by watching /dev (the guest
# runs no udev daemon to announce a key that is plugged in later).
#
# wine-vm.sh --in-guest BUILD_DIR X64_HOST_DIR X86_HOST_DIR: in the VM, makes
# the prefix in /tmp and runs the cases with it.
#
# A fifth argument names one script of cases in this folder to run the same
# way instead, and what follows it is passed to it (chaos_wine.py --seed N
# --calls N for a longer run by hand).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# make_template DIR
make_template() {
  template=$1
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
  [ -f "$template/drive_c/windows/syswow64/kernel32.dll" ] || {
    echo "wine-vm.sh: the prefix has no 32-bit half (syswow64) for the x86 DLL" >&2
    exit 1
  }
  touch "$template/.keyurl-ready"
}

# run_cases BUILD TEMPLATE X64 X86 [SCRIPT [ARG...]]: the named script of
# cases, or else both of them in one boot: the DLLs' cases, then many
# writers with the key pulled and hosts ended.
run_cases() {
  build=$1 template=$2 x64=$3 x86=$4
  shift 4
  if [ $# -gt 0 ]; then
    cases=$1
    shift
    exec python3 "$here/$cases" "$build" "$template" "$x64" "$x86" "$@"
  fi
  status=0
  for cases in wine_cases.py chaos_wine.py; do
    python3 "$here/$cases" "$build" "$template" "$x64" "$x86" || status=1
  done
  exit $status
}

if [ "$1" = --in-guest ]; then
  build=$2 x64=$3 x86=$4
  shift 4
  export HOME=/tmp
  started=$(date +%s)
  make_template /tmp/wine-template
  echo "# prefix made in the VM: $(( $(date +%s) - started )) s"
  run_cases "$build" /tmp/wine-template "$x64" "$x86" "$@"
fi
if [ "$1" = --run-cases ]; then
  shift
  run_cases "$@"
fi

vm_dir=$1 build=$2 x64=$3 x86=$4
shift 4
mkdir -p "$vm_dir"
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "wine-vm.sh: this machine's kernel runs no 32-bit x86 code: the Wine prefix is made in the VM"
  exec bash "$here/vm-run.sh" "$vm_dir" sh "$here/wine-vm.sh" --in-guest "$build" "$x64" "$x86" "$@"
fi

# Wine updates a prefix older than its wine.inf on the next start, which the
# guest, whose DLL folders are read-only links, could not: remake it then.
template=$(cd "$vm_dir" && pwd)/wine-template
if [ ! -f "$template/.keyurl-ready" ] || [ /usr/share/wine/wine.inf -nt "$template/.keyurl-ready" ]; then
  started=$(date +%s)
  make_template "$template"
  echo "wine-vm.sh: prefix template made in $(( $(date +%s) - started )) s"
fi
exec bash "$here/vm-run.sh" "$vm_dir" sh "$here/wine-vm.sh" --run-cases "$build" "$template" "$x64" "$x86" "$@"
