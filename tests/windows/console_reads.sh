#!/usr/bin/env bash
# The Windows console layer on a real console under Wine: bytes that would be
# escape sequences on a terminal are stored in the console's cells as they
# were written (virtual-terminal processing off), and a read asking for three
# characters of the typed line "12345" gets "123", then "45" CR, then LF, as
# the console's line mode hands them out. The cells are read back through the
# console, not from the pane: Wine's renderer passes control bytes on.
source "$(dirname "$0")/lib.sh"

ts_begin 100 30
ts_run "$(ws_wine_command "$BUILD/tests/console-probe.exe")"
ts_wait_for "type:" 60
ts_type "12345"
ts_type "x"
[ "$(ts_wait_exit 60)" = 0 ] || ts_fail "the probe failed"
expected="cells 41 1b 5b 32 4a 9b db 42
read 31 32 33
read 34 35 0d
read 0a
read 78 0d 0a"
got=$(cat "$TS_DIR/console-probe.txt")
[ "$got" = "$expected" ] || ts_fail "the console gave
$got
expected
$expected"
ts_pass
