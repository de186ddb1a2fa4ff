# netsetup-demo in a fresh folder whose RemoteSocket and Termosensor answer
# Discover first: both added, the socket's name and status and the sensor's
# UpLimit and UpID edited and saved, each pushed to its device, and a fetch
# after each save showing the saved values as the device now reports them.
source "$(dirname "$0")/lib.sh"

# The seed network the virtual machine's rows start from too.
source "$(dirname "$0")/../support/seed_network.sh"
seed_network_state "$TS_DIR/virtualhub.state"

ts_begin
ts_run "$BUILD/netsetup-demo"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
ts_add_device RemoteSocket Sock
ts_add_device Termosensor Sens

# The socket (Roster position 1): name "Lamp", status 65, the byte "A".
ts_type "4"
ts_wait_for "Select number of device for editing:"
ts_type "1"
ts_wait_for "3. Edite status"
ts_expect_at 6 0 "RadioSocket:"
ts_type "2"
ts_type "Lamp"
ts_wait_for "Name:  Lamp"
ts_type "3"
ts_type "65"
ts_wait_for "Status: A"
ts_type "0"
ts_wait_for "Select number of device for editing:"
ts_log_has ' tx 0e 0d 01 41 11 19 4c 61 6d 70 ff ff ff ff 41 [0-9a-f]{2}$' || ts_fail "no WriteSettings of the socket"
# Fetched again: the device reports what was saved.
ts_type "1"
ts_wait_for "3. Edite status"
ts_expect_at 8 0 "Name:  Lamp"
ts_expect_at 9 0 "Status: A"
ts_type "1"
ts_wait_for "Select number of device for editing:"

# The sensor (position 2): UpLimit 66, the byte "B"; UpID the socket, listed as 2.
ts_type "2"
ts_wait_for "8. Edit LowAction"
ts_expect_at 13 0 "Termosensor:"
ts_type "3"
ts_type "66"
ts_wait_for "UpLimit: B"
ts_type "4"
ts_wait_for "List of controlled devices:"
ts_expect_screen "2. "
ts_expect_screen "Lamp"
ts_type "2"
ts_wait_for "8. Edit LowAction"
ts_type "0"
ts_wait_for "Select number of device for editing:"
ts_log_has ' tx 1b 1a 02 61 11 19 53 65 6e 73 00 00 00 00 42 01 41 11 20 01 00 00 00 11 20 fe 31 39 [0-9a-f]{2}$' ||
  ts_fail "no WriteSettings of the sensor"
ts_type "2"
ts_wait_for "8. Edit LowAction"
# UpID 0x01 0x41 shows as the code-page glyph of 0x01 and "A".
ts_expect_at 17 0 "UpLimit: B UpID: ☺A"
ts_type "1"
ts_wait_for "Select number of device for editing:"
ts_type "0"
ts_wait_for "LIST OF DEVICES:"

socket=01414c616d70ffffffff4100
sensor=026153656e7300000000420141112001000000 # name, UpLimit, UpID, UpAction, LowLimit, LowID
sensor+=1120fe313900                           # LowAction, the reading "19", SyncFlag
[ "$(ts_file_hex "$TS_DIR/config.xex")" = "$socket$sensor" ] || ts_fail "config.xex is $(ts_file_hex "$TS_DIR/config.xex")"

ts_type "0"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status"
ts_pass
