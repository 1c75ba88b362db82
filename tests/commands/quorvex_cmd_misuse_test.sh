#!/usr/bin/env bash
# quorvex-cmd (and the application's command mode) under misuse, as separate processes on one
# folder with a simulated card: a second instance refused with status 3 while the first holds the
# flag file, a FIFO and a device named as waveform files, SIGTERM in the middle of a long command
# file, and the flag file a killed instance leaves behind taken over by the next one.
# Usage: quorvex_cmd_misuse_test.sh path/to/quorvex-cmd [path/to/quorvex]
set -euo pipefail
program="$1"
app="${2:+$(realpath "$2")}"
work="$(mktemp -d)"
pid=0
trap 'if [ "$pid" != 0 ]; then kill -KILL "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export QUORVEX_SIM=Quorvex_E_SN00218_M2
mkdir "$work/watched"
flag="$work/watched/Qvx_CMD_Running.txt"

fail() { echo "FAIL: $*" >&2; echo "--- stderr"; cat "$work/stderr" >&2 || true; echo "--- log"; cat "$work/log.txt" >&2 || true; exit 1; }

# Waits (bounded) until a command succeeds.
wait_for() {
    for _ in $(seq 1 400); do
        if "$@"; then return 0; fi
        sleep 0.05
    done
    return 1
}
gone() { ! kill -0 "$1" 2>/dev/null; }
# Places a command file complete under its name.
command_file() {
    printf "$1" > "$work/watched/cmd.tmp"
    mv "$work/watched/cmd.tmp" "$work/watched/qvx_cmd.txt"
}

"$program" --dir "$work/watched" --log "$work/log.txt" 2>"$work/stderr" &
pid=$!
wait_for grep -q "Initialized Successfully" "$work/log.txt" || fail "card not initialised"
[ -e "$flag" ] || fail "no flag file"

# A second quorvex-cmd on the folder: one line, status 3, the first one's flag file untouched.
status=0
"$program" --dir "$work/watched" --log "$work/log2.txt" 2>"$work/stderr2" || status=$?
[ "$status" = 3 ] || fail "second instance: status $status"
[ "$(wc -l < "$work/stderr2")" = 1 ] || fail "second instance: not one line: $(cat "$work/stderr2")"
grep -q "another instance is running" "$work/stderr2" || fail "second instance: $(cat "$work/stderr2")"
[ -e "$flag" ] || fail "second instance removed the flag file"
if [ -n "$app" ]; then
    status=0
    (cd "$work/watched" && QT_QPA_PLATFORM=offscreen timeout 30 "$app" cmd 2>"$work/stderr3") ||
        status=$?
    [ "$status" = 3 ] || fail "application's command mode: status $status"
    # (Qt may add lines of its own about the platform.)
    [ "$(grep -c "another instance is running" "$work/stderr3")" = 1 ] ||
        fail "application: $(cat "$work/stderr3")"
    [ -e "$flag" ] || fail "the application removed the flag file"
fi

# A FIFO and a device are no waveform files: the error at once, and the next file still runs.
mkfifo "$work/watched/pipe"
command_file 'Stop 1\nLoad pipe\n'
wait_for grep -q 'qvx_cmd.txt:2: Unable to open file "pipe"' "$work/stderr" || fail "FIFO"
command_file 'Stop 1\nLoad /dev/zero\n'
wait_for grep -q 'qvx_cmd.txt:2: Unable to open file "/dev/zero"' "$work/stderr" || fail "/dev/zero"
command_file 'Stop 1\n'
wait_for grep -q '1 of 1 lines run' "$work/log.txt" || fail "the poll stopped"

# SIGTERM while a long command file runs: it stops before its next line and the program ends.
seq 1 2000000 | sed 's/.*/2047/' > "$work/watched/big.txt"
seq 1 2000 | sed 's/.*/Load big.txt/' > "$work/watched/cmd.tmp"
mv "$work/watched/cmd.tmp" "$work/watched/qvx_cmd.txt"
wait_for test ! -e "$work/watched/qvx_cmd.txt" || fail "long file not taken"
kill -TERM "$pid"
wait_for gone "$pid" || fail "SIGTERM did not end the program during a long file"
status=0
wait "$pid" || status=$?
pid=0
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
grep -q 'of 2000 lines run, stopped by a quit request' "$work/log.txt" || fail "no stop summary"
[ ! -e "$flag" ] || fail "flag file left behind after SIGTERM"

# A killed instance leaves its flag file; the next one says so, takes it over and starts.
"$program" --dir "$work/watched" --log "$work/log.txt" 2>"$work/stderr" &
pid=$!
wait_for test -e "$flag" || fail "no flag file (second start)"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=0
[ -e "$flag" ] || fail "SIGKILL removed the flag file?"
lines_before=$(wc -l < "$work/log.txt")
"$program" --dir "$work/watched" --log "$work/log.txt" 2>"$work/stderr" &
pid=$!
wait_for grep -q "left over by an instance that has ended" "$work/log.txt" || fail "no left-over line"
wait_for sh -c "tail -n +$((lines_before + 1)) '$work/log.txt' | grep -q 'Initialized Successfully'" \
    || fail "cards not initialised after a left-over flag file"
kill -TERM "$pid"
wait "$pid" || fail "exit status after SIGTERM (third run)"
pid=0
[ ! -e "$flag" ] || fail "flag file left behind (third run)"

# Standard error a pipe whose reader has gone (quorvex-cmd ... 2>&1 | head -c 40): the next line
# written to it must not end the server (SIGPIPE); it goes on, and ends on SIGTERM as usual.
mkdir "$work/piped"
mkfifo "$work/stderr.fifo"
head -c 1 < "$work/stderr.fifo" > /dev/null &
reader=$!
"$program" --dir "$work/piped" --log "$work/piped.log" 2>"$work/stderr.fifo" &
pid=$!
wait_for grep -q "Initialized Successfully" "$work/piped.log" || fail "piped: card not initialised"
printf 'Open x\n' > "$work/piped/cmd.tmp"
mv "$work/piped/cmd.tmp" "$work/piped/qvx_cmd.txt"
wait_for gone "$reader" || fail "piped: the reader of standard error did not end"
for round in 1 2; do
    printf 'Open x\n' > "$work/piped/cmd.tmp"
    mv "$work/piped/cmd.tmp" "$work/piped/qvx_cmd.txt"
    wait_for test ! -e "$work/piped/qvx_cmd.txt" || fail "piped: command file $round not taken"
done
printf 'Stop 1\n' > "$work/piped/cmd.tmp"
mv "$work/piped/cmd.tmp" "$work/piped/qvx_cmd.txt"
wait_for grep -q '1 of 1 lines run' "$work/piped.log" || fail "piped: the server ended (SIGPIPE?)"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=0
[ "$status" = 0 ] || fail "piped: exit status $status"
[ ! -e "$work/piped/Qvx_CMD_Running.txt" ] || fail "piped: flag file left behind"

# A flag file that cannot be taken (a folder or a symlink in its place) must not let a second
# server run on the folder: one line, status 3, as when another instance holds it.
for kind in folder symlink; do
    mkdir "$work/blocked-$kind"
    if [ "$kind" = folder ]; then
        mkdir "$work/blocked-$kind/Qvx_CMD_Running.txt"
    else
        ln -s "$work/elsewhere.txt" "$work/blocked-$kind/Qvx_CMD_Running.txt"
    fi
    status=0
    timeout 30 "$program" --dir "$work/blocked-$kind" 2>"$work/stderr-$kind" || status=$?
    [ "$status" = 3 ] || fail "flag file a $kind: status $status"
    grep -q 'Unable to create file "Qvx_CMD_Running.txt"' "$work/stderr-$kind" ||
        fail "flag file a $kind: $(cat "$work/stderr-$kind")"
    if [ -n "$app" ]; then
        status=0
        (cd "$work/blocked-$kind" && QT_QPA_PLATFORM=offscreen timeout 30 "$app" cmd \
            2>"$work/stderr-app-$kind") || status=$?
        [ "$status" = 3 ] || fail "application, flag file a $kind: status $status"
        grep -q 'Unable to create file "Qvx_CMD_Running.txt"' "$work/stderr-app-$kind" ||
            fail "application, flag file a $kind: $(cat "$work/stderr-app-$kind")"
    fi
    [ ! -e "$work/elsewhere.txt" ] || fail "the symlink's target was created"
done

echo "quorvex-cmd misuse: 1 passed, 0 failed"
