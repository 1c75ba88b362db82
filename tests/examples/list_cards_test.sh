#!/usr/bin/env bash
# Runs the list_cards example against the simulator and checks its output and the call trace.
set -euo pipefail
example="$1"
trace="$(mktemp)"
trap 'rm -f "$trace"' EXIT
output="$(QUORVEX_SIM=Other_Device,Quorvex_E_SN00218_M2@FT1A2B3C QUORVEX_SIM_TRACE="$trace" \
          QUORVEX_D2XX_LIBRARY= "$example")"
echo "$output"
grep -q '^1 card(s) found$' <<<"$output"
grep -q 'card 1: "Quorvex_E_SN00218_M2"  USB serial FT1A2B3C  serial number 218' <<<"$output"
expected=$'open 1 0\ntimeouts 1 3e8 4e20 0\nclose 1 0'
if [ "$(cat "$trace")" != "$expected" ]; then
    echo "unexpected trace:"; cat "$trace"; exit 1
fi
echo "list_cards: 1 passed, 0 failed"
