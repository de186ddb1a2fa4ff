# netsetup on a machine without an FT232: the message, exit status 0, no data
# file created, and the terminal given back as it was (prompt and title). The
# message stays on the normal screen byte for byte, its trailing blank kept,
# also when standard output is a file, after "Error: GetConsoleMode " when
# standard input is no terminal. A --trace file says which run it was and why.
source "$(dirname "$0")/lib.sh"
ts_begin
ts_type "echo before-netsetup"
ts_wait_for "before-netsetup"
title_before=$(ts_title)
ts_run "$BUILD/netsetup"
status=$(ts_wait_exit)
[ "$status" = 0 ] || ts_fail "exit status $status"
ts_wait_for "USBSerialConverter not found"
ts_expect_screen "before-netsetup"
[ ! -e "$TS_DIR/config.xex" ] && [ ! -e "$TS_DIR/scenario.xex" ] || ts_fail "a data file was created"
[ "$(ts_title)" = "$title_before" ] || ts_fail "title not restored: $(ts_title)"
ts_tmux capture-pane -p -N -t t | grep -qx 'USBSerialConverter not found ' ||
  ts_fail "the message is not a line of its own with its trailing blank"
ts_run "$BUILD/netsetup < /dev/null"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status with standard input no terminal"
ts_tmux capture-pane -p -N -t t | grep -qx 'Error: GetConsoleMode USBSerialConverter not found ' ||
  ts_fail "standard input no terminal: the two messages are not one line with the trailing blank"
# Standard output a file: it holds exactly the text, byte for byte.
expect_out() {  # text case
  [ "$(ts_file_hex "$TS_DIR/out")" = "$(printf '%s\n' "$1" | od -An -v -tx1 | tr -d ' \n')" ] ||
    ts_fail "$2: $(od -c "$TS_DIR/out")"
}
ts_run "$BUILD/netsetup > $TS_DIR/out"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status with standard output a file"
expect_out 'USBSerialConverter not found ' "standard output a file"
ts_run "$BUILD/netsetup < /dev/null > $TS_DIR/out"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status with no terminal at all"
expect_out 'Error: GetConsoleMode USBSerialConverter not found ' "no terminal at all"
# The short variant behaves the same.
ts_run "$BUILD/netsetup-short"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "netsetup-short exit status"
# A trace of such a run is not left empty: the run's header, then why.
ts_run "$BUILD/netsetup-short --trace $TS_DIR/wire.log"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status with --trace"
header=$(sed -n 1p "$TS_DIR/wire.log")
[[ $header =~ ^'# netsetup-short '[0-9.]+', trace started '[0-9-]+T[0-9:]+Z', variant: tty link, settle delay 2.10 ms'$ ]] ||
  ts_fail "trace header: $header"
sed -n 2p "$TS_DIR/wire.log" | grep -qE '^[0-9]+\.[0-9]{6} note netsetup: no FTDI converter found' ||
  ts_fail "no reason after the header: $(cat "$TS_DIR/wire.log")"
[ "$(wc -l < "$TS_DIR/wire.log")" = 2 ] || ts_fail "trace: $(cat "$TS_DIR/wire.log")"
ts_pass
