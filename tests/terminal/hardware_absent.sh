# netsetup on a machine without an FT232: the message, exit status 0, no data
# file created, and the terminal given back as it was (prompt and title).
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
# The short variant behaves the same.
ts_run "$BUILD/netsetup-short"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "netsetup-short exit status"
ts_pass
