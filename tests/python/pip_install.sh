#!/bin/sh
# pip install of the package, as docs/hosts.md gives it for a machine with
# no package index, into a folder of the build tree.
# Arguments: the Python whose pip runs, the package's source, a work folder
# (emptied), the target folder (emptied).
set -eu
python=$1
source=$2
work=$3
site=$4
[ -n "$python" ] || { echo "FAIL: no Python here has pip, setuptools and wheel (Debian: python3-pip python3-setuptools python3-wheel)" >&2; exit 1; }
rm -rf "$work" "$site"
mkdir -p "$work"
cp -R "$source" "$work/python"
"$python" -m pip install --no-build-isolation --no-index --no-deps --disable-pip-version-check \
  --target "$site" "$work/python" > "$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAIL: pip install --no-build-isolation ./python" >&2; exit 1; }
[ -f "$site/keyurl/__init__.py" ] && [ -f "$site/keyurl/py.typed" ] ||
  { cat "$work/pip.log"; echo "FAIL: pip installed no keyurl/__init__.py and py.typed in $site" >&2; exit 1; }
echo "pip installed the package into $site"
