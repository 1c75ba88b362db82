#!/usr/bin/env bash
# Configures and builds into the given directory (default: build) with the given CMake options.
# QVX_TARGET, when set, builds only that target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" ${QVX_TARGET:+--target "$QVX_TARGET"}
