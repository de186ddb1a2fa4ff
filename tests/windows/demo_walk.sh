#!/usr/bin/env bash
# netsetup-demo.exe under Wine in a terminal, as a person uses it: start-up in
# a fresh folder, a RemoteSocket added, renamed and its status set, a
# scenario made for it, the clock set from the PC, and exit with code 0. The
# pane is read for printable text only (Wine's renderer draws NUL cells as
# "?" and hands control bytes to the terminal); the files and the trace are
# checked byte for byte.
source "$(dirname "$0")/lib.sh"

LOG=$TS_DIR/virtualhub.log
MAIN=$TS_MAIN_LAST
trace_has() { grep -qE -- "$1" "$LOG"; }
wait_trace() {  # pattern
  local i=0
  until trace_has "$1"; do
    i=$((i + 1)); [ $i -gt 300 ] && ts_fail "nothing like '$1' in the trace"
    sleep 0.05
  done
}

# The socket answers Discover first, so one device is enough for every step.
cat > "$TS_DIR/virtualhub.state" <<'STATE'
virtualhub-state 1
roster
clock-offset 0
clock-eighth 00
device 8841 4 1 0 8841000000000000000000
device 8811 1 1 0 881100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
scenarios -
STATE

# --- Start-up: the main screen, the title, both files created ---------------
ts_begin 100 32
ts_run "$(ws_wine_command "$BUILD/netsetup-demo-kept-console.exe")"
ts_wait_for "$MAIN" 90
[ "$(ts_title)" = "Quorvane" ] || ts_fail "title is '$(ts_title)'"
ts_expect_main_menu
ts_expect_at 18 0 "SCENARIO:"
[ "$(ts_tmux display-message -p -t t '#{cursor_x} #{cursor_y}')" = "8 0" ] || ts_fail "the cursor is not after COMMAND:"
[ -f "$TS_DIR/config.xex" ] && [ ! -s "$TS_DIR/config.xex" ] || ts_fail "config.xex is not a new empty file"
[ -f "$TS_DIR/scenario.xex" ] && [ ! -s "$TS_DIR/scenario.xex" ] || ts_fail "scenario.xex is not a new empty file"
trace_has ' tx 02 11 12 23$' && trace_has ' tx 02 11 14 25$' || ts_fail "start-up did not read the clock and the Roster"

# --- Add the socket ------------------------------------------------------------
ts_add_device RemoteSocket Sock
# DeviceId 01 41 (first device, type 4), the name, the image's status byte,
# SyncFlag 0 once it was sent.
[ "$(ts_file_hex "$TS_DIR/config.xex")" = "0141$(printf Sock | od -An -tx1 | tr -d ' \n')000000000000" ] ||
  ts_fail "config.xex after adding: $(ts_file_hex "$TS_DIR/config.xex")"
grep -qx 'roster 0141' "$TS_DIR/virtualhub.state" || ts_fail "the hub's Roster lacks the socket"

# --- Edit it: name "Lamp", status 65 ("A") ---------------------------------
ts_type "4"
ts_wait_for "Select number of device for editing:"
ts_type "1"
ts_wait_for "3. Edite status"
ts_expect_at 6 0 "RadioSocket:"
ts_expect_at 8 0 "Name:"
ts_expect_screen "Sock"
ts_type "2"
ts_type "Lamp"
ts_wait_for "Lamp"
ts_type "3"
ts_type "65"
ts_wait_for "Status: A"
ts_type "0"
ts_wait_for "Select number of device for editing:"
wait_trace ' tx 0e 0d 01 41 11 19 4c 61 6d 70 ff ff ff ff 41 [0-9a-f]{2}$'
[ "$(ts_file_hex "$TS_DIR/config.xex")" = "01414c616d70ffffffff4100" ] ||
  ts_fail "config.xex after the edit: $(ts_file_hex "$TS_DIR/config.xex")"
ts_type "0"
ts_wait_for "$MAIN"
ts_wait_for "1. "
ts_expect_screen "Lamp"

# --- A scenario: socket 1 of Lamp switched on --------------------------------
ts_type "5"
ts_wait_for "1. Make new scenario"
ts_type "1"
ts_wait_for "Enter name of scenario (8 symbols):"
ts_type "Night"
ts_wait_for "1. Add action to scenario"
ts_type "1"
ts_wait_for "Select device:"
ts_type "2"
ts_wait_for "9. Disable socket 5"
ts_type "0"
ts_wait_for "3. Exit without saving"
ts_type "2"
ts_wait_for "1. Make new scenario"
ts_wait_for "Night"
scenario=$(ts_file_hex "$TS_DIR/scenario.xex")
[ "${scenario:0:2}" = "00" ] && [ "${scenario:6:10}" = "$(printf Night | od -An -tx1 | tr -d ' \n')" ] ||
  ts_fail "scenario.xex: $scenario"
wait_trace ' tx 02 11 20 31$'
grep -q "^scenarios ${scenario:2}$" "$TS_DIR/virtualhub.state" || ts_fail "the hub does not hold the scenario"
ts_type "0"
ts_wait_for "$MAIN"
# The console is drawn as the program writes it: the scenario list comes
# after the menu the wait above saw.
ts_wait_for "Night"

# --- The clock: SetClock with the PC's time, then read back ------------------
ts_type "6"
wait_trace ' tx 02 11 13 24$'
wait_trace ' tx 08 ([0-9a-f]{2} ){8}[0-9a-f]{2}$'
ts_wait_for "$MAIN"
today=$(date '+%d.%m.%y')
# The menu seen may still be the one from before "6" (the setting syncs its
# record of the sequence first): the clock is read once it is drawn whole.
for _ in $(seq 1 100); do
  clock=$(ts_screen | sed -n 1p | cut -c51-67)
  [[ $clock =~ ^[0-9]{2}\.[0-9]{2}\.[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] && break
  sleep 0.05
done
[[ $clock =~ ^[0-9]{2}\.[0-9]{2}\.[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || ts_fail "clock shows '$clock'"
[ "${clock:0:8}" = "$today" ] || [ "${clock:0:8}" = "$(date '+%d.%m.%y')" ] || ts_fail "clock shows '$clock', today is $today"

# --- Exit -----------------------------------------------------------------------
ts_type "0"
[ "$(ts_wait_exit 60)" = 0 ] || ts_fail "exit status"
grep -q $'\r' "$LOG" && ts_fail "the trace has CR LF line ends"

# --- Ctrl+C on the main screen ends the program with code 0 ------------------
ts_type "clear"
ts_wait_gone "Night"
ts_run "$(ws_wine_command "$BUILD/netsetup-demo-kept-console.exe")"
ts_wait_for "Night" 90
ts_keys C-c
[ "$(ts_wait_exit 60)" = 0 ] || ts_fail "exit status after Ctrl+C"
ts_pass
