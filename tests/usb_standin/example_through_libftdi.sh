#!/usr/bin/env bash
# Runs the example client twice on the same simulated card: through the simulator backend, then
# through the libftdi1 backend with the emulated USB bus loaded in front of libusb (LD_PRELOAD).
# Both runs must print the same and send the card the same bit modes and bytes.
set -euo pipefail
example="$1"
standin="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
card="Quorvex_E_SN00218_M2"

env -u QUORVEX_D2XX_LIBRARY -u QUORVEX_USB QUORVEX_SIM="$card" \
    QUORVEX_SIM_TRACE="$work/sim.trace" "$example" >"$work/sim.out"
env -u QUORVEX_D2XX_LIBRARY -u QUORVEX_SIM QUORVEX_USB=libftdi LD_PRELOAD="$standin" \
    QVX_USB_STANDIN="$card" QVX_USB_STANDIN_TRACE="$work/usb.trace" "$example" >"$work/usb.out"

cat "$work/usb.out"
diff -u "$work/sim.out" "$work/usb.out"
# The wire: bit modes and written bytes in order (the D2XX-only calls, timeouts and the reads'
# sizes, differ by nature).
wire() { grep -E '^(bitmode|write) ' "$1"; }
diff -u <(wire "$work/sim.trace") <(wire "$work/usb.trace")
[ "$(wire "$work/usb.trace" | grep -c '^write ')" -ge 5 ]
grep -q '^open 0 0$' "$work/usb.trace"
grep -q '^close 0 0$' "$work/usb.trace"
echo "example through libftdi1: 1 passed, 0 failed"
