#!/usr/bin/env bash
# Takes the manual's pictures of the window from the real program: quorvex on two simulated cards
# under a private Xvfb display, with the pointer as a user moves it: each visible page in turn
# (a click on its tab), the Preview page after "Make WFM". Each is saved as the window's PNG; two
# pictures alike mean a click missed, and fail. Every wait is bounded; Xvfb and the program are
# ended at the end.
#   take_screenshots.sh QUORVEX_PROGRAM OUT_DIR
# Needs Xvfb, xdotool, xwd (x11-apps) and /usr/bin/python3 with PIL (python3-pil).
set -euo pipefail
program="$(realpath "$1")"
out="$(mkdir -p "$2" && cd "$2" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
xvfb=0
app=0
cleanup() {
    if [ "$app" != 0 ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
    if [ "$xvfb" != 0 ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "take_screenshots: $*" >&2; exit 1; }

# Xvfb picks a free display itself and writes its number to the pipe.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# The window on two cards (a Quorvex and a Thraxel), started in a folder of its own.
mkdir "$work/run"
(cd "$work/run" && exec env -u QT_QPA_PLATFORM -u QUORVEX_D2XX_LIBRARY -u QUORVEX_USB \
    QUORVEX_SIM=Quorvex_E_SN00218_M2@FT1A2B3C,Quorvex_Z_ThrxB_SN0316_M16 LC_ALL=C.UTF-8 \
    QUORVEX_SIM_TRACE="$work/trace.txt" \
    "$program" >"$work/app.log" 2>&1) &
app=$!
window=""
for _ in $(seq 1 200); do
    window="$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || fail "quorvex ended: $(cat "$work/app.log")"
    sleep 0.1
done
[ -n "$window" ] || fail "no window of quorvex appeared"
# The cards start on a thread of their own: wait until both are open and the USB traffic of their
# start-up has ended (the trace has not grown for a second), at most 60 s.
previous=-1
quiet=0
for _ in $(seq 1 300); do
    size="$(stat -c %s "$work/trace.txt" 2>/dev/null || echo 0)"
    if [ "$size" = "$previous" ] && [ "$(grep -c '^open [01] 0$' "$work/trace.txt" 2>/dev/null)" -ge 2 ]; then
        quiet=$((quiet + 1))
        [ "$quiet" -ge 5 ] && break
    else
        quiet=0
    fi
    previous="$size"
    sleep 0.2
done
[ "$quiet" -ge 5 ] || fail "the cards did not start: $(cat "$work/app.log")"

shot() {
    xwd -id "$window" -silent > "$work/shot.xwd"
    /usr/bin/python3 "$here/xwd_to_png.py" "$work/shot.xwd" "$out/$1.png"
    echo "$out/$1.png"
}
click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 1
}
# Where the tabs and the button are in the 800 x 600 window (fonts-liberation).
click 75 70   # "Single Segment"
shot window-single-segment
click 208 70  # "Multi-Segment"
shot window-multi-segment
click 298 70  # "Misc"
shot window-misc
click 75 70
click 680 274 # "Make WFM": a sine on channel 1 of card 1
sleep 1
click 363 70  # "Preview"
shot window-preview
click 750 60  # the hidden spot at the end of the tab row: the two expert pages appear
click 40 70   # "USB_Diag", now the first tab
shot window-usb-diag
click 467 70  # "Debug"
shot window-debug
/usr/bin/python3 - "$out" <<'PY'
import hashlib, sys
from pathlib import Path
shots = sorted(Path(sys.argv[1]).glob("window-*.png"))
digests = {hashlib.sha256(p.read_bytes()).hexdigest(): p.name for p in shots}
if len(digests) != len(shots) or len(shots) != 6:
    sys.exit("take_screenshots: pictures alike, a click missed its page: "
             + ", ".join(p.name for p in shots))
PY
