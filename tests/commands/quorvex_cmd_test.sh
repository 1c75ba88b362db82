#!/usr/bin/env bash
# quorvex-cmd as a user runs it, without a display, on one simulated card: a command file run end
# to end, an error line with its line number on standard error, and SIGTERM closing the cards and
# removing the flag file. Usage: quorvex_cmd_test.sh path/to/quorvex-cmd
set -euo pipefail
program="$1"
work="$(mktemp -d)"
pid=0
trap 'if [ "$pid" != 0 ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=none
export QUORVEX_SIM=Quorvex_E_SN00218_M2
export QUORVEX_SIM_TRACE="$work/trace.txt"
mkdir "$work/watched"

fail() { echo "FAIL: $*" >&2; echo "--- stderr"; cat "$work/stderr" >&2 || true; echo "--- log"; cat "$work/log.txt" >&2 || true; exit 1; }

# Waits (bounded) until a command succeeds.
wait_for() {
    for _ in $(seq 1 200); do
        if "$@"; then return 0; fi
        sleep 0.05
    done
    return 1
}

for i in $(seq 0 63); do echo $((i * 64)); done > "$work/watched/wave.txt"

"$program" --dir "$work/watched" --log "$work/log.txt" 2>"$work/stderr" &
pid=$!
wait_for test -e "$work/watched/Qvx_CMD_Running.txt" || fail "no flag file"
wait_for grep -q "Initialized Successfully" "$work/log.txt" || fail "card not initialised"

# A file placed complete under its name: written elsewhere, then renamed.
printf 'Open 1\nInitialize 1\nSetClkRate 1 1.0e9\nLoad wave.txt\nRun\n' > "$work/watched/cmd.tmp"
lines_before=$(wc -l < "$work/trace.txt")
mv "$work/watched/cmd.tmp" "$work/watched/qvx_cmd.txt"
wait_for test ! -e "$work/watched/qvx_cmd.txt" || fail "command file not taken"
wait_for grep -q "5 of 5 lines run" "$work/log.txt" || fail "no summary line"
tail -n +"$((lines_before + 1))" "$work/trace.txt" > "$work/new_trace.txt"
grep -q '^open 0 ' "$work/new_trace.txt" || fail "Open not on the wire"
# The one 8-byte-header block of the code list and the lane streams of the Load.
grep -q '^write 0 0000000a' "$work/new_trace.txt" || fail "no code list block"
grep -q '^write 0 0000000b' "$work/new_trace.txt" || fail "no lane stream"

# An error: the line number and the text on standard error and in the log; later lines not run.
printf 'Stop 1\nOpen x\nClose 1\n' > "$work/watched/cmd.tmp"
mv "$work/watched/cmd.tmp" "$work/watched/qvx_cmd.txt"
wait_for grep -q 'qvx_cmd.txt:2: "x" is an invalid integer' "$work/stderr" || fail "error line"
wait_for grep -q '1 of 3 lines run, stopped by the error in line 2' "$work/log.txt" || fail "summary"
grep -q 'qvx_cmd.txt:2: "x" is an invalid integer' "$work/log.txt" || fail "error not logged"
[ "$(grep -c ' is an invalid integer' "$work/stderr")" = 1 ] || fail "error reported twice"

# SIGTERM: cards closed, flag file removed, status 0.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=0
[ "$status" = 0 ] || fail "exit status $status"
[ ! -e "$work/watched/Qvx_CMD_Running.txt" ] || fail "flag file left behind"
[ "$(tail -n 1 "$work/trace.txt")" = "close 0 0" ] || fail "card not closed last"

# "unload_api" ends the program the same way; the lines after it are not run.
"$program" --dir "$work/watched" 2>"$work/stderr" &
pid=$!
wait_for test -e "$work/watched/Qvx_CMD_Running.txt" || fail "no flag file (second run)"
printf 'Stop 1\nunload_api\nOpen 1\n' > "$work/watched/cmd.tmp"
lines_before=$(wc -l < "$work/trace.txt")
mv "$work/watched/cmd.tmp" "$work/watched/qvx_cmd.txt"
status=0
wait "$pid" || status=$?
pid=0
[ "$status" = 0 ] || fail "exit status $status after unload_api"
[ ! -e "$work/watched/Qvx_CMD_Running.txt" ] || fail "flag file left behind after unload_api"
tail -n +"$((lines_before + 1))" "$work/trace.txt" | grep -q '^open' && fail "line after unload_api ran"
[ "$(tail -n 1 "$work/trace.txt")" = "close 0 0" ] || fail "card not closed after unload_api"

echo "quorvex-cmd: 1 passed, 0 failed"
