#!/bin/bash
# The systemd unit of keyurl-gadget as the install leaves it: installed with
# the program it starts, accepted by systemd-analyze verify without a word
# (unknown keys are only warnings there, and a missing program or dependency
# an error), and still as hardened as it was made. A few broken copies show
# that each of those checks fails where it should.
# Usage: systemd_unit_test.sh GADGET_BUILD_DIR UNIT_DIR
set -u
gadget_build=$1
unit_dir=$2
status=0

fail() { echo "FAIL: $*" >&2; status=1; }

if ! command -v systemd-analyze >/dev/null; then
  echo "FAIL: systemd-analyze is not installed (Debian package systemd)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

# Only what gadget/ installs: keyurl-gadget and its unit.
if ! DESTDIR=$root cmake -P "$gadget_build/cmake_install.cmake" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: the install of gadget/ failed (is keyurl-gadget built?)" >&2
  exit 1
fi
unit=$root$unit_dir/keyurl-gadget.service
if [ ! -f "$unit" ]; then
  echo "FAIL: no keyurl-gadget.service in $unit_dir after the install" >&2
  exit 1
fi
# The units the unit depends on (sys-kernel-config.mount, multi-user.target)
# are the system's own: the root gets a copy of them.
mkdir -p "$root/usr/lib/systemd/system"
cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"

# Prints what systemd-analyze said, and fails when it said anything or
# failed. The manual page is checked with the man pages, not here.
verify() {
  local out rc
  out=$(systemd-analyze verify --man=no --root="$root" "$1" 2>&1)
  rc=$?
  printf '%s' "$out"
  [ $rc -eq 0 ] && [ -z "$out" ]
}

if ! out=$(verify "$unit"); then
  fail "systemd-analyze verify does not accept the installed unit: $out"
fi

# The hardening, as systemd rates it (0 to 10, lower is safer): 1.9 when it
# was made. The gadget must stay root with CAP_SYS_ADMIN and /sys writable.
exposure_limit=2.2
exposure_ok() {  # prints the level; fails above the limit or without one
  local level
  level=$(systemd-analyze security --offline=yes --root="$root" --threshold=100 "$1" 2>&1 |
          sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  printf '%s' "${level:-none}"
  [ -n "$level" ] && awk -v e="$level" -v l="$exposure_limit" 'BEGIN { exit !(e <= l) }'
}
if ! level=$(exposure_ok "$unit"); then
  fail "the unit's exposure level is $level, above $exposure_limit: hardening was lost"
fi

# Broken copies: each must be refused by the check named.
broken() {  # NAME SED-SCRIPT
  local copy=$root$unit_dir/keyurl-gadget-$1.service
  sed "$2" "$unit" >"$copy"
  printf '%s' "$copy"
}
while IFS='|' read -r check name script; do
  copy=$(broken "$(echo "$name" | tr ' ' -)" "$script")
  if out=$($check "$copy"); then
    fail "$check accepted a unit with $name"
  fi
  rm -f "$copy"
done <<'CASES'
verify|a misspelt key|s/^ProtectSystem=/ProtectSytem=/
verify|a program not installed|s|^ExecStart=\(.*\)$|ExecStart=\1-missing|
verify|a dependency systemd does not have|s/^Requires=.*/Requires=sys-kernel-configs.mount/
exposure_ok|the whole file system writable|/^\(ProtectSystem\|ProtectHome\|PrivateDevices\)=/d
exposure_ok|every system call allowed|/^SystemCallFilter=/d
CASES

exit $status
