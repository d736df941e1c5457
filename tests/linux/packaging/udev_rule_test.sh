#!/bin/sh
# The key's udev rule against sysfs trees of HID devices, evaluated by the
# machine's own udev (`udevadm test`): the group and mode go to the hidraw
# node of the key's own HID device, and to no other HID device, whatever
# its USB ancestors carry (a hub or bridge with the key's IDs, a second
# device behind it).
#
# Each tree is made on a private tmpfs over /sys, with /dev, /run and the
# rules directories private too, in a mount namespace of this script's own:
# nothing of the machine's is read or changed. Needs root and udevadm.
#
#   udev_rule_test.sh RULES_FILE
set -eu
rules=$1
if [ "${KEYURL_IN_NAMESPACE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "FAILED: needs root (a mount namespace)" >&2; exit 1; }
  command -v udevadm >/dev/null || { echo "FAILED: no udevadm (package udev)" >&2; exit 1; }
  KEYURL_IN_NAMESPACE=1 exec unshare -m --propagation private sh "$0" "$@"
fi
for dir in /sys /dev /run /etc/udev/rules.d /usr/lib/udev/rules.d; do
  mount -t tmpfs tmpfs "$dir"
done
cp "$rules" /etc/udev/rules.d/70-keyurl.rules

# device PATH SUBSYSTEM UEVENT: a device directory of the fake sysfs.
device() {
  mkdir -p "/sys/devices/$1"
  printf '%b' "$3" > "/sys/devices/$1/uevent"
  mkdir -p "/sys/$2"
  ln -s "/sys/$2" "/sys/devices/$1/subsystem"
}
# usb_device PATH VENDOR PRODUCT
usb_device() {
  device "$1" bus/usb "DEVTYPE=usb_device\nPRODUCT=$2/$3/100\n"
  echo "$2" > "/sys/devices/$1/idVendor"
  echo "$3" > "/sys/devices/$1/idProduct"
}
# hid_device PATH NAME: NAME is BUS:VENDOR:PRODUCT.INSTANCE, as the kernel names it.
hid_device() {
  ids=${2%.*}
  bus=${ids%%:*}; rest=${ids#*:}; vendor=${rest%%:*}; product=${rest#*:}
  device "$1/$2" bus/hid "HID_ID=$bus:0000$vendor:0000$product\nHID_NAME=Device\n"
}
# hidraw PATH MINOR: the node under the HID device at PATH.
hidraw() {
  device "$1/hidraw/hidraw$2" class/hidraw "MAJOR=245\nMINOR=$2\nDEVNAME=hidraw$2\n"
  echo "245:$2" > "/sys/devices/$1/hidraw/hidraw$2/dev"
}

# What the rule gives the node: "GROUP MODE" from the rule's lines, or "none".
given() {
  out=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "/sys/devices/$1" 2>&1) || true
  group=$(printf '%s\n' "$out" | sed -n 's/.*70-keyurl.rules:[0-9]* GROUP \([0-9]*\).*/\1/p' | tail -1)
  mode=$(printf '%s\n' "$out" | sed -n 's/.*70-keyurl.rules:[0-9]* MODE \([0-7]*\).*/\1/p' | tail -1)
  if printf '%s\n' "$out" | grep -q 'Failed to open device'; then echo "udevadm could not read the tree"; return; fi
  if [ -z "$group$mode" ]; then echo none; else echo "$group $mode"; fi
}

plugdev=$(getent group plugdev | cut -d: -f3)
[ -n "$plugdev" ] || { echo "FAILED: no group plugdev on this machine" >&2; exit 1; }
status=0
check() {  # check NAME HIDRAW_PATH EXPECTED
  got=$(given "$2")
  if [ "$got" = "$3" ]; then
    echo "ok: $1: $got"
  else
    echo "FAILED: $1: the rule gives \"$got\", expected \"$3\"" >&2
    status=1
  fi
}

pci=pci0000:00/0000:00:14.0
# The key, on a root port and behind a hub.
usb_device "$pci/usb1/1-1" 3689 8762
hid_device "$pci/usb1/1-1/1-1:1.0" 0003:3689:8762.0001
hidraw "$pci/usb1/1-1/1-1:1.0/0003:3689:8762.0001" 0
check "the key" "$pci/usb1/1-1/1-1:1.0/0003:3689:8762.0001/hidraw/hidraw0" "$plugdev 0660"
usb_device "$pci/usb1/1-2" 05e3 0610
usb_device "$pci/usb1/1-2/1-2.1" 3689 8762
hid_device "$pci/usb1/1-2/1-2.1/1-2.1:1.0" 0003:3689:8762.0002
hidraw "$pci/usb1/1-2/1-2.1/1-2.1:1.0/0003:3689:8762.0002" 1
check "the key behind a hub" "$pci/usb1/1-2/1-2.1/1-2.1:1.0/0003:3689:8762.0002/hidraw/hidraw1" \
  "$plugdev 0660"
# Another HID device whose USB ancestor carries the key's IDs: a hub or a
# bridge that says it is the key, with a keyboard behind it.
usb_device "$pci/usb2/2-1" 3689 8762
usb_device "$pci/usb2/2-1/2-1.1" 046d c31c
hid_device "$pci/usb2/2-1/2-1.1/2-1.1:1.0" 0003:046D:C31C.0003
hidraw "$pci/usb2/2-1/2-1.1/2-1.1:1.0/0003:046D:C31C.0003" 2
check "a keyboard behind a hub with the key's IDs" \
  "$pci/usb2/2-1/2-1.1/2-1.1:1.0/0003:046D:C31C.0003/hidraw/hidraw2" none
# A HID function of a device with the key's IDs, that is no key's own HID
# device (a bridge that presents others' reports under its own IDs).
hid_device "$pci/usb2/2-1/2-1:1.1" 0003:1234:5678.0004
hidraw "$pci/usb2/2-1/2-1:1.1/0003:1234:5678.0004" 3
check "another HID device on a device with the key's IDs" \
  "$pci/usb2/2-1/2-1:1.1/0003:1234:5678.0004/hidraw/hidraw3" none
# The key's IDs on another bus (Bluetooth): not the USB key.
device "virtual/misc/uhid" class/misc ""
hid_device "virtual/misc/uhid" 0005:3689:8762.0005
hidraw "virtual/misc/uhid/0005:3689:8762.0005" 4
check "the key's IDs over Bluetooth" "virtual/misc/uhid/0005:3689:8762.0005/hidraw/hidraw4" none
exit $status
