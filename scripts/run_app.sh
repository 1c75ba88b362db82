#!/usr/bin/env bash
# Sets up the machine, builds the control application and starts it.
#
# Without a card on the bus (no FT232H, USB ID 0403:6014) and with no backend chosen, it runs on
# simulated cards: QUORVEX_SIM, when not set already, gets one two-channel card. With a bridge on
# the bus it uses real cards through the vendor's D2XX library when that is installed, through
# libftdi1 otherwise. QUORVEX_USB=d2xx|libftdi, QUORVEX_D2XX_LIBRARY or QUORVEX_REAL=1 choose real
# cards whatever the bus holds; QUORVEX_SIM chooses the simulator.
# Arguments are passed to the application (any argument starts it in command mode).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install_deps.sh"
QVX_TARGET=quorvex "$root/scripts/build.sh" "$root/build" -DQVX_BUILD_APP=ON

# A bridge on the bus: a USB device whose sysfs entry names vendor 0403, product 6014.
bridge_present() {
    local device
    for device in /sys/bus/usb/devices/*; do
        [ -r "$device/idVendor" ] && [ -r "$device/idProduct" ] || continue
        if [ "$(cat "$device/idVendor")" = "0403" ] && [ "$(cat "$device/idProduct")" = "6014" ]; then
            return 0
        fi
    done
    return 1
}

if [ "${QUORVEX_REAL:-0}" = "1" ]; then
    unset QUORVEX_SIM
elif [ -z "${QUORVEX_SIM+set}" ] && [ -z "${QUORVEX_USB:-}" ] && [ -z "${QUORVEX_D2XX_LIBRARY:-}" ] &&
     ! bridge_present; then
    export QUORVEX_SIM="Quorvex_E_SN00218_M2"
    echo "No card on the USB bus: running on simulated cards (QUORVEX_SIM=$QUORVEX_SIM)"
fi

app="$root/build/app/quorvex"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: starting under Xvfb"
    exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
