#!/usr/bin/env bash
# Runs the quorvex_example client with no card behind the only simulated bridge: it must load the
# library, find no card, say so and end with status 1, and open no bridge.
#   tests/examples/no_card_test.sh EXAMPLE
set -uo pipefail
example="$1"
trace="$(mktemp)"
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$trace" "$out" "$err"' EXIT
QUORVEX_SIM=Other_Device QUORVEX_SIM_TRACE="$trace" QUORVEX_D2XX_LIBRARY= \
    "$example" >"$out" 2>"$err"
status=$?
failed=0
if [ "$status" -ne 1 ]; then echo "exit status $status, expected 1"; failed=1; fi
if [ "$(cat "$out")" != "0 card(s) found" ]; then
    echo "unexpected output:"; cat "$out"; failed=1
fi
if [ -s "$err" ]; then echo "unexpected error output:"; cat "$err"; failed=1; fi
if [ -s "$trace" ]; then echo "a bridge was used:"; cat "$trace"; failed=1; fi
[ "$failed" = 0 ] && echo "quorvex_example without a card: 1 passed, 0 failed"
exit "$failed"
