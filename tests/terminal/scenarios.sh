# netsetup-demo in a fresh folder whose two RemoteSockets answer Discover
# first: both added, a scenario of two steps on them made and saved, listed
# on the main screen, loaded into the virtual hub, then deleted.
source "$(dirname "$0")/lib.sh"

# The fresh network with the RemoteSockets (DeviceTypes 4 and 5) listed first.
cat > "$TS_DIR/virtualhub.state" <<'STATE'
virtualhub-state 1
roster
clock-offset 0
clock-eighth 00
device 8841 4 1 0 8841000000000000000000
device 8851 5 1 0 8851000000000000000000
device 8811 1 1 0 881100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
device 8821 2 1 0 88210000000000000000000000000000000000000000000000000000000000000000000000000000
device 8831 3 1 0 88310000000000000000000000000000000000000000000000
device 8861 6 1 0 886100000000000000000000000000000000000000000000
device 8871 7 1 0 887100000000000000000000000000000000000000000000
scenarios -
STATE


add_device() {  # name
  ts_type "2"
  ts_wait_for "NEW DEVICES:"
  ts_wait_for "1. RemoteSocket 1"
  ts_type "1"
  ts_wait_for "to system? (y/n):"
  ts_type "y"
  ts_wait_for "Name device:"
  ts_type "$1"
  ts_wait_for "LIST OF DEVICES:"
  ts_wait_for "$1"
}

add_step() {  # device number, socket choice
  ts_type "1"
  ts_wait_for "List of controlled devices:"
  ts_type "$1"
  ts_wait_for "9. Disable socket 5"
  ts_type "$2"
  ts_wait_for "3. Exit without saving"
}

ts_begin
ts_run "$BUILD/netsetup-demo"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
add_device SockA
add_device SockB

ts_type "5"
ts_wait_for "1. Make new scenario"
ts_type "1"
ts_wait_for "Enter name of scenario (8 symbols):"
ts_type "Evening"
ts_wait_for "1. Add action to scenario"
ts_type "1"
ts_wait_for "List of controlled devices:"
ts_expect_screen "SockA"
ts_expect_screen "SockB"
ts_type "0"
ts_wait_for "1. Add action to scenario"
add_step 2 0
add_step 3 3
ts_type "2"
ts_wait_for "1. Make new scenario"
ts_expect_at 15 0 "SCENARIO:"
ts_expect_at 16 0 "1. "
ts_expect_screen "Evening"
ts_type "0"
ts_wait_for "LIST OF DEVICES:"
ts_expect_at 18 0 "SCENARIO:"
ts_expect_at 19 0 "1. "
ts_expect_screen "Evening"

# Number 1, two steps, "Evening" and its 0xFF filler; socket 1 of the first
# new DeviceId enabled, socket 2 of the second disabled.
record=01024576656e696e67ff01411120fe0251112002
[ "$(ts_file_hex "$TS_DIR/scenario.xex")" = "00$record" ] || ts_fail "scenario.xex is $(ts_file_hex "$TS_DIR/scenario.xex")"
ts_log_has ' tx 02 11 20 31$' || ts_fail "no LoadScenarios in the trace"
ts_log_has ' tx 14 01 02 45 76 65 6e 69 6e 67 ff 01 41 11 20 fe 02 51 11 20 02 [0-9a-f]{2}$' ||
  ts_fail "no data frame with the record in the trace"
ts_log_has ' tx 01 00 00$' || ts_fail "no closing frame in the trace"
grep -qx "scenarios $record" "$TS_DIR/virtualhub.state" || ts_fail "the hub does not hold the set"
loads=$(grep -c ' tx 02 11 20 31$' "$TS_DIR/virtualhub.log")

ts_type "5"
ts_wait_for "2. Delete scenario"
ts_type "2"
ts_wait_for "Select scenario for deleting:"
ts_type "1"
ts_wait_for "1. Make new scenario"
# Said once, where the user is: the hub runs the deleted scenario still.
ts_wait_for "The hub still holds scenario 1: no command of the hub empties its set"
ts_expect_no_screen "Evening"
ts_type "0"
ts_wait_for "LIST OF DEVICES:"
ts_expect_no_screen "Evening"
# The flag stays pending: the file and the hub's set differ until a load.
[ "$(ts_file_hex "$TS_DIR/scenario.xex")" = "01" ] || ts_fail "scenario.xex after the delete: $(ts_file_hex "$TS_DIR/scenario.xex")"
# With no record left the push sends nothing: the hub keeps the set it had.
[ "$(grep -c ' tx 02 11 20 31$' "$TS_DIR/virtualhub.log")" = "$loads" ] || ts_fail "a set was loaded after the delete"

ts_type "0"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status"
ts_pass
