#!/usr/bin/env bash
# deb_test.sh BUILD_DIR SOURCE_DIR: packs this build tree as the Debian package (no compiling) and
# checks it as `make deb` does.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
bash "$source/packaging/check-deb" "$work"/tarnwhistle_*.deb
