#!/bin/sh
# wine-vm.sh VM_DIR BUILD_DIR X64_HOST_DIR X86_HOST_DIR
#
# Runs wine_cases.py and chaos_wine.py in the test VM, in one boot: both
# keyurl.dll builds, from the Windows host in X64_HOST_DIR and X86_HOST_DIR,
# and keyurl.exe, on Wine's own HID stack against the gadget key of BUILD_DIR.
#
# The Wine prefix is made first, once, and kept in VM_DIR, named by the Wine
# version that made it and where it was made (wine-template-VERSION-host or
# -vm): wineboot takes a quarter of a minute on this machine and many times
# that under TCG. Its 32-bit half (syswow64) is made by Wine's 32-bit
# loader, so where this machine's kernel runs no 32-bit x86 code the prefix
# is made in the VM instead (the VM's kernel always runs it), copied out
# through the VM's share and kept like the other. winebus is told to leave
# SDL alone (without libSDL2 its SDL bus is all it starts, and the hidraw
# bus never runs) and to find hidraw nodes by watching /dev (the guest runs
# no udev daemon to announce a key that is plugged in later).
#
# KEYURL_TEST_WINE_PREFIX chooses where the prefix is made: "host" (the
# default where this machine runs 32-bit x86 code), "vm" (the default
# elsewhere: made in the VM when none is kept) or "vm-fresh" (made in the VM
# at this run, whatever is kept), so that a machine that could make it here
# tests the other way too.
#
# wine-vm.sh --prepare VM_DIR BUILD_DIR X64_HOST_DIR X86_HOST_DIR: only makes
# and keeps the prefix, where the cases would (ctest's vm_wine_prefix, which
# vm_wine requires, so that making it has a time limit of its own and the
# cases have theirs); with a prefix kept already, says so and does nothing.
# KEYURL_TEST_WINE_PREFIX=vm-fresh makes it anew here; the cases use what is
# kept, and make it only when nothing is.
#
# wine-vm.sh --in-guest BUILD_DIR X64_HOST_DIR X86_HOST_DIR KEEP_NAME
# [SCRIPT...]: in the VM, makes the prefix in /tmp, leaves a copy in
# $VM_SHARE/keep/KEEP_NAME (vm-run.sh moves it into VM_DIR) and runs the
# cases with it; with the script "-", makes and keeps it only.
#
# A fifth argument names one script of cases in this folder to run the same
# way instead, and what follows it is passed to it (chaos_wine.py --seed N
# --calls N for a longer run by hand).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# make_template DIR: the prefix, made by wineboot, in DIR; what Wine said
# while making it in DIR.log.
#
# A new prefix is made by a wineboot that Wine starts by itself, which the
# explicit one waits for at most 5 minutes; the prefix is ready only when
# that wineboot has ended. It is checked for winebus's device before it is
# used or kept: a prefix without it never lists a HID device.
#
# Wine's service manager gives a service 10 s to start and then gives it up.
# A precaution, not a failure seen: the prefix is seeded with a longer limit
# (ServicesPipeTimeout, which Wine reads as a string of milliseconds), kept
# for every later start of its services, since starting winedevice.exe
# (which loads winebus) under TCG on a loaded machine could take that long;
# the services' log of a failed run shows such a time-out (err+service).

# prefix_runs PATTERN: whether a process of the prefix $template runs a
# program whose command line matches PATTERN (other prefixes may be in use
# on this machine).
prefix_runs() {
  for environ in /proc/[0-9]*/environ; do
    tr '\0' '\n' 2>/dev/null <"$environ" | grep -qx "WINEPREFIX=$template" || continue
    tr '\0' ' ' 2>/dev/null <"${environ%environ}cmdline" | grep -qiE "$1" && return 0
  done
  return 1
}

make_template() {
  template=$1
  log=$template.log
  export WINEDEBUG=-all,err+all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="$template"
  wine=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver
  logged() { "$@" </dev/null >>"$log" 2>&1; }
  rm -rf "$template"
  mkdir -p "$template"
  : >"$log"
  printf '%s\n' 'WINE REGISTRY Version 2' ';; All keys relative to \\Machine' '' '#arch=win64' '' \
    '[System\\CurrentControlSet\\Control] 0' '"ServicesPipeTimeout"="300000"' >"$template/system.reg"
  # What runs in the prefix, each minute while it is made.
  (started=$(date +%s)
   while sleep 60; do
     echo "# making the prefix, $(( $(date +%s) - started )) s:" \
       "$(ps -eo args= | sed -n 's/^.*\\\([A-Za-z0-9_]*\.exe\).*$/\1/p' | sort | uniq -c | tr -s ' \n' ' ')"
   done) &
  watcher=$!
  # No display: the prefix is made as the guest will use it.
  (unset DISPLAY WAYLAND_DISPLAY
   logged "$wineserver" -p
   logged "$wine" wineboot -i || echo "wine-vm.sh: wineboot -i exited with status $?" >>"$log"
   winebus='HKLM\System\CurrentControlSet\Services\winebus'
   logged "$wine" reg add "$winebus" /v "Enable SDL" /t REG_DWORD /d 0 /f
   logged "$wine" reg add "$winebus" /v DisableUdevd /t REG_DWORD /d 1 /f
   # The first process in a new prefix has Wine start a wineboot of its
   # own, waits at most 5 minutes for it ("boot event wait timed out") and
   # goes on while it still works. Under TCG with the cores busy it took
   # longer, and killing the server then cut it off before it installed
   # winebus's device: the server is stopped only once no wineboot or
   # rundll32 of this prefix runs. (Letting every process end instead did
   # not do: under that load the services did not end.)
   waited=0
   while prefix_runs 'wineboot\.exe|rundll32\.exe' && [ $waited -lt 1800 ]; do
     sleep 5
     waited=$((waited + 5))
   done
   [ $waited -lt 1800 ] || echo "wine-vm.sh: wineboot still ran after 30 minutes" >>"$log"
   # -k then -w: the registry is written out before the template is used.
   logged "$wineserver" -k || true
   logged "$wineserver" -w || true)
  kill $watcher
  unmade() {
    echo "wine-vm.sh: $1; what Wine said (from $log):" >&2
    grep -vE 'could not open working directory|nodrv_CreateWindow|fixme:' "$log" | tail -30 |
      sed 's/^/  /' >&2
    # In the VM: what its kernel said last (a Wine process it ended, say).
    [ -z "${VM_SHARE:-}" ] || dmesg 2>/dev/null | tail -15 | sed 's/^/  dmesg: /' >&2
    exit 1
  }
  grep -q '"DisableUdevd"=dword:00000001' "$template/system.reg" ||
    unmade "the winebus options are not in $template/system.reg"
  grep -q '"ServicesPipeTimeout"="300000"' "$template/system.reg" ||
    unmade "the services' start limit is not in $template/system.reg"
  grep -q 'Enum\\\\ROOT\\\\WINE\\\\WINEBUS\]' "$template/system.reg" ||
    unmade "wineboot did not install winebus's device"
  [ -f "$template/drive_c/windows/syswow64/kernel32.dll" ] ||
    unmade "the prefix has no 32-bit half (syswow64) for the x86 DLL"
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
  build=$2 x64=$3 x86=$4 keep=$5
  shift 5
  export HOME=/tmp
  started=$(date +%s)
  make_template /tmp/wine-template
  echo "# prefix made in the VM: $(( $(date +%s) - started )) s"
  mkdir -p "$VM_SHARE/keep"
  if [ "${1:-}" = - ]; then
    exec python3 "$here/keep_prefix.py" /tmp/wine-template "$VM_SHARE/keep/$keep"
  fi
  python3 "$here/keep_prefix.py" /tmp/wine-template "$VM_SHARE/keep/$keep" ||
    echo "wine-vm.sh: the prefix could not be kept; the next run makes it again" >&2
  run_cases "$build" /tmp/wine-template "$x64" "$x86" "$@"
fi
if [ "$1" = --run-cases ]; then
  shift
  run_cases "$@"
fi

prepare=no
if [ "$1" = --prepare ]; then
  prepare=yes
  shift
fi
vm_dir=$1 build=$2 x64=$3 x86=$4
shift 4
mkdir -p "$vm_dir"
vm_dir=$(cd "$vm_dir" && pwd)
runs_x86=yes
/usr/lib/wine/wine --version >/dev/null 2>&1 || runs_x86=no
where=${KEYURL_TEST_WINE_PREFIX:-}
[ -n "$where" ] || { [ $runs_x86 = yes ] && where=host || where=vm; }
case $where in
  host)
    [ $runs_x86 = yes ] || {
      echo "wine-vm.sh: KEYURL_TEST_WINE_PREFIX=host, but this machine's kernel runs no" \
           "32-bit x86 code to make the prefix's 32-bit half" >&2
      exit 1
    } ;;
  vm|vm-fresh) ;;
  *) echo "wine-vm.sh: KEYURL_TEST_WINE_PREFIX is host, vm or vm-fresh, not $where" >&2; exit 2 ;;
esac
version=$(/usr/lib/wine/wine64 --version | tr -c 'A-Za-z0-9.+\n' - | tr -s - | sed 's/-$//')
name=wine-template-$version-${where%-fresh}
template=$vm_dir/$name
# The single template of earlier versions of this script, named by nothing.
rm -rf "$vm_dir/wine-template"

# Wine updates a prefix older than its wine.inf on the next start, which the
# guest, whose DLL folders are read-only links, could not: it is made anew.
if { [ "$where" = vm-fresh ] && [ $prepare = yes ]; } || [ ! -f "$template/.keyurl-ready" ] ||
   [ /usr/share/wine/wine.inf -nt "$template/.keyurl-ready" ]; then
  rm -rf "$template" "$template.part"
  if [ "$where" = host ]; then
    started=$(date +%s)
    make_template "$template"
    echo "wine-vm.sh: prefix template made in $(( $(date +%s) - started )) s"
    [ $prepare = no ] || exit 0
  else
    if [ $runs_x86 = no ]; then
      echo "wine-vm.sh: this machine's kernel runs no 32-bit x86 code: the Wine prefix is made in the VM"
    else
      echo "wine-vm.sh: KEYURL_TEST_WINE_PREFIX=$where: the Wine prefix is made in the VM"
    fi
    if [ $prepare = yes ]; then
      bash "$here/vm-run.sh" "$vm_dir" sh "$here/wine-vm.sh" --in-guest "$build" "$x64" "$x86" \
        "$name" - || exit 1
      [ -f "$template/.keyurl-ready" ] || { echo "wine-vm.sh: no prefix was kept" >&2; exit 1; }
      exit 0
    fi
    exec bash "$here/vm-run.sh" "$vm_dir" sh "$here/wine-vm.sh" --in-guest "$build" "$x64" "$x86" \
      "$name" "$@"
  fi
else
  echo "wine-vm.sh: the prefix kept in $template (made $(date -r "$template/.keyurl-ready" '+%F %T'))"
fi
[ $prepare = no ] || exit 0
exec bash "$here/vm-run.sh" "$vm_dir" sh "$here/wine-vm.sh" --run-cases "$build" "$template" "$x64" "$x86" "$@"
