#!/usr/bin/env bash
# install_tree_test.sh BUILD_DIR: `cmake --install` into a fresh prefix gives a tree whose program
# runs, with the helper out of PATH and every desktop file in place.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(env -u DISPLAY QT_QPA_PLATFORM=xcb "$prefix/bin/tarnwhistle" --version)
[[ $version == "Tarnwhistle 1.0.0" ]] || { echo "FAIL: --version printed '$version'"; exit 1; }
[[ $(ls "$prefix/bin") == tarnwhistle ]] || { echo "FAIL: bin holds $(ls "$prefix/bin")"; exit 1; }
for file in libexec/tarnwhistle/screencapture share/applications/tarnwhistle.desktop \
  share/icons/hicolor/scalable/apps/tarnwhistle.svg share/man/man1/tarnwhistle.1.gz \
  share/metainfo/io.github.tarnwhistle.Tarnwhistle.metainfo.xml; do
  [[ -e $prefix/$file ]] || { echo "FAIL: $file missing"; exit 1; }
done
[[ -x $prefix/libexec/tarnwhistle/screencapture ]] || { echo "FAIL: helper not executable"; exit 1; }
# The helper answers wrong use with its usage and status 2, without a display.
status=0
env -u DISPLAY "$prefix/libexec/tarnwhistle/screencapture" >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || { echo "FAIL: helper exit $status"; exit 1; }
