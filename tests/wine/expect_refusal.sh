#!/bin/sh
# Runs a check that must refuse what it is given: it prints the refusal and
# exits with 1. Any other status fails the test even when the refusal was
# printed (a crash after printing is no refusal).
#
#   expect_refusal.sh PATTERN COMMAND [ARG...]    (PATTERN: grep -E)
pattern=$1
shift
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 1 ]; then
  echo "expect_refusal: exit status $status, not 1"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
  echo "expect_refusal: no line matches: $pattern"
  exit 1
fi
