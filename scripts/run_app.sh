#!/usr/bin/env bash
# Sets up the machine, builds the control application and starts it.
#
# Without real cards (no D2XX library installed) it runs on simulated cards: QUORVEX_SIM, when
# not set already, gets one two-channel card. To use real cards, install the FTDI D2XX library
# (libftd2xx.so) and run with QUORVEX_REAL=1, or point QUORVEX_D2XX_LIBRARY at the library.
# Arguments are passed to the application (any argument starts it in command mode).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install_deps.sh"
QVX_TARGET=quorvex "$root/scripts/build.sh" "$root/build" -DQVX_BUILD_APP=ON

if [ "${QUORVEX_REAL:-0}" != "1" ] && [ -z "${QUORVEX_D2XX_LIBRARY:-}" ] &&
   ! ldconfig -p 2>/dev/null | grep -q 'libftd2xx\.so'; then
    export QUORVEX_SIM="${QUORVEX_SIM-Quorvex_E_SN00218_M2}"
    echo "No D2XX library found: running on simulated cards (QUORVEX_SIM=$QUORVEX_SIM)"
fi
if [ "${QUORVEX_REAL:-0}" = "1" ]; then unset QUORVEX_SIM; fi

app="$root/build/app/quorvex"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: starting under Xvfb"
    exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
