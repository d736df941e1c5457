#!/bin/bash
# Boots the test VM and runs one program in it, as root, chrooted into this
# machine's own root (shared read-only), with tmpfs on /tmp, /run and
# /dev/shm, so it uses this machine's programs and build tree.
#
#   vm-run.sh VM_DIR PROGRAM [ARG...]
#
# VM_DIR holds the kernel and initramfs (made here when missing) and the
# run's share: a directory the guest can write, at the same path inside the
# guest as here. The program runs from the current directory with the
# share's path in $VM_SHARE. Its output comes out on this side as it runs;
# the exit status is the program's own, or 125 when the VM itself failed.
# What the program leaves in $VM_SHARE/keep/ is moved into VM_DIR when the
# VM has ended, replacing what had the same name there.
#
# QEMU runs with TCG: these machines have no usable KVM (a /dev/kvm that
# opens still fails QEMU's first MSR writes). The guest's kernel always runs
# 32-bit x86 code, whatever this machine's kernel does.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vm_dir=$1; shift
mkdir -p "$vm_dir" && vm_dir=$(cd "$vm_dir" && pwd)

for tool in qemu-system-x86_64 cpio busybox python3 apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "vm-run: missing $tool (run scripts/setup.sh)" >&2; exit 125; }
done

bash "$here/kernel.sh" "$vm_dir/kernel" || { echo "vm-run: no kernel" >&2; exit 125; }
initramfs="$vm_dir/initramfs.gz"
if [ ! -f "$initramfs" ] || [ "$here/init" -nt "$initramfs" ] ||
   [ "$here/make_initramfs.py" -nt "$initramfs" ]; then
  python3 "$here/make_initramfs.py" "$vm_dir/kernel" "$here/init" "$initramfs" >/dev/null ||
    { echo "vm-run: cannot make the initramfs" >&2; exit 125; }
fi

share=$(mktemp -d "$vm_dir/share.XXXXXX")
trap 'rm -rf "$share"' EXIT
{
  echo "export VM_SHARE='$share' LANG=C"
  echo "cd '$PWD' || exit 125"
  printf 'exec'
  printf ' %q' "$@"
  echo
} > "$share/command.sh"

# -smap off: with it, user-mode iretq in the first Wine processes oopsed
# the guest under TCG.
timeout --foreground "${KEYURL_VM_TIMEOUT:-900}" qemu-system-x86_64 \
  -accel tcg -cpu max,-smap -smp 2 -m 3072 \
  -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$vm_dir/kernel/vmlinuz" -initrd "$initramfs" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 keyurl.share=$share keyurl.cwd=$PWD" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$share,mount_tag=share,security_model=none,multidevs=remap"
qemu=$?

if [ -d "$share/keep" ]; then
  for kept in "$share/keep"/*; do
    [ -e "$kept" ] || continue
    rm -rf "$vm_dir/${kept##*/}" && mv "$kept" "$vm_dir/" ||
      echo "vm-run: could not keep ${kept##*/} in $vm_dir" >&2
  done
fi
if [ ! -f "$share/status" ]; then
  echo "vm-run: the VM ended without the script's status (qemu exit $qemu)" >&2
  exit 125
fi
exit "$(cat "$share/status")"
