#!/usr/bin/env bash
# validate_files_test.sh PACKAGING_DIR: the desktop entry, metainfo, man page and icon pass the
# checks desktops, software centres and Debian apply to them.
set -uo pipefail
dir=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(desktop-file-validate "$dir/tarnwhistle.desktop" 2>&1) || fail "desktop entry: $out"
[[ -z $out ]] || fail "desktop entry hints: $out"
# The window's WM_CLASS is ("tarnwhistle", "tarnwhistle"); a different value would leave a second
# icon in the task bar.
grep -qx 'StartupWMClass=tarnwhistle' "$dir/tarnwhistle.desktop" || fail "StartupWMClass"
for action in full-screen select-area analyze-last; do
  grep -qx "Exec=tarnwhistle --$action" "$dir/tarnwhistle.desktop" || fail "action $action"
done

out=$(appstreamcli validate --no-net "$dir/io.github.tarnwhistle.Tarnwhistle.metainfo.xml" 2>&1) ||
  fail "metainfo: $out"

out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$dir/tarnwhistle.1" 2>&1 \
  >/dev/null) || fail "man page does not format"
[[ -z $out ]] || fail "man page warnings: $out"

python3 - "$dir/tarnwhistle.svg" <<'PY' || fail "icon is not a square SVG"
import sys
import xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
assert root.get("width") == root.get("height"), "square"
PY
exit $((failures > 0))
