#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage from a copy of the source tree in OUT_DIR/source
# (default: build-deb), so that the packages and the build's by-products land in OUT_DIR and not
# beside the checkout. The package build runs the whole test suite (GoogleTest, Qt Test offscreen,
# the Python package's pytest) from its build tree, debian/build, unless DEB_BUILD_OPTIONS has
# nocheck.
#   scripts/build_packages.sh [OUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build-deb}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
source_dir="$out/source"

# A fresh copy of the tree each time: no build folders, no version control.
rm -rf "$source_dir" "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
mkdir -p "$source_dir"
tar -C "$root" --exclude='./build*' --exclude=./.git --exclude='__pycache__' -cf - . |
    tar -C "$source_dir" -xf -

jobs="$(nproc)"
(cd "$source_dir" &&
    DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b)
echo "packages in $out:"
ls -1 "$out"/*.deb
