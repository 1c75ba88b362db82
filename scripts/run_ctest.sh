#!/usr/bin/env bash
# Runs ctest in a build folder with the given options. A skipped test protects nothing, so a run in
# which any test was skipped fails; only the packing kernels this CPU lacks may be skipped.
#   scripts/run_ctest.sh BUILD_DIR [ctest options...]
set -euo pipefail
dir="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
(cd "$dir" && ctest --output-on-failure "$@") | tee "$log" || status=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
skipped="$(sed -n '/tests did not run:/,$p' "$log" | grep -E '\((Skipped|Not Run|Disabled)\)' |
           grep -v 'PackKernel' || true)"
if [ -n "$skipped" ]; then
    echo "Tests were skipped in $dir:" >&2
    echo "$skipped" >&2
    exit 1
fi
