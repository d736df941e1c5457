#!/bin/bash
# Fetches Debian's stock amd64 kernel (the package linux-image-amd64 points
# at) and unpacks it into $1 without installing it: the test VM boots its
# vmlinuz and loads the USB, HID and 9p modules of the same package.
# Leaves $1/vmlinuz and $1/modules/ (the package's lib/modules/<release>).
set -euo pipefail
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -f "$dir/vmlinuz" ] && [ -d "$dir/modules" ]; then exit 0; fi

image=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
if [ -z "$image" ]; then
  echo "kernel.sh: apt knows no linux-image-amd64 (run apt-get update)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get download drops privileges to _apt where it can; a directory of
# its own keeps that working when run as root.
chmod 0777 "$work"
(cd "$work" && apt-get download -q "$image" >/dev/null)
dpkg-deb -x "$work"/"$image"_*.deb "$work/root"
release=$(ls "$work/root/lib/modules")
rm -rf "$dir/modules"
mv "$work/root/lib/modules/$release" "$dir/modules"
mv "$work/root/boot/vmlinuz-$release" "$dir/vmlinuz"
echo "$release" > "$dir/release"
echo "kernel.sh: $image ($release) in $dir"
