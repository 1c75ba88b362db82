#!/usr/bin/env bash
# The layers of the source tree: front ends (the manual's C examples too) reach the driver only
# through driver/quorvex_api.h and driver/accessors.h and never the D2XX layer or the simulator,
# and the folders stack one way, app -> commands -> waveforms -> cards -> driver (no folder
# includes one above it).
# Usage: check_layers.sh SOURCE_DIR. Prints each offending include; fails when there is one.
set -euo pipefail
root="${1:?source folder}"
cd "$root"

grep -rEo --include='*.h' --include='*.cpp' --include='*.c' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' \
    app cards commands waveforms examples docs/examples |
    awk '
    BEGIN {
        above["cards"] = "app commands waveforms"
        above["waveforms"] = "app commands"
        above["commands"] = "app"
    }
    {
        file = $0; sub(/:.*/, "", file)
        target = $0; sub(/^[^:]*:[^<"]*[<"]/, "", target); sub(/[>"].*$/, "", target)
        folder = file; sub(/\/.*/, "", folder)
        if (target ~ /^(driver|d2xx|sim)\// && target != "driver/quorvex_api.h" &&
            target != "driver/accessors.h") {
            print file ": includes " target " (front ends use driver/quorvex_api.h and driver/accessors.h)"
            failures++
        }
        n = split(above[folder], uppers, " ")
        for (i = 1; i <= n; i++) {
            if (index(target, uppers[i] "/") == 1) {
                print file ": includes " target " (" folder " is below " uppers[i] ")"
                failures++
            }
        }
        seen++
    }
    END {
        if (seen == 0) { print "no includes found: wrong folder?"; exit 1 }
        if (failures) { print failures " include(s) across the layers"; exit 1 }
        print "layers kept (" seen " includes)"
    }'
