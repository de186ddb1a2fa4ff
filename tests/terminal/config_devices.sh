# netsetup-demo on a fresh virtual network: two devices added (the
# ControlBlock & Interface and the ControlBlock answer Discover first), both
# listed on the main screen, the first deleted; the main screen, config.xex
# and the hub's trace then agree.
source "$(dirname "$0")/lib.sh"



ts_begin
ts_run "$BUILD/netsetup-demo"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
ts_expect_at 10 0 "G:"

ts_add_device "ControlBlock & Interface" Hall
ts_add_device "ControlBlock" Door
ts_expect_at 10 0 "1. "
ts_expect_at 11 0 "2. "
ts_expect_screen "Hall"
ts_expect_screen "Door"

# DeviceIds 01 11 and 02 21 (count, then the address's type byte), each
# record its image with the name and ts_zeros, then SyncFlag 0.
hall=0111$(printf Hall | od -An -tx1 | tr -d ' \n')$(ts_zeros 4)$(ts_zeros 44)00
door=0221$(printf Door | od -An -tx1 | tr -d ' \n')$(ts_zeros 4)$(ts_zeros 30)00
[ "$(ts_file_hex "$TS_DIR/config.xex")" = "$hall$door" ] || ts_fail "config.xex after the adds: $(ts_file_hex "$TS_DIR/config.xex")"
ts_log_has ' tx 02 11 17 28$' || ts_fail "no RosterAdd in the trace"
ts_log_has ' tx 02 01 11 12$' || ts_fail "no RosterAdd DeviceId frame for 01 11"
ts_log_has ' tx 02 02 21 23$' || ts_fail "no RosterAdd DeviceId frame for 02 21"

ts_type "3"
ts_wait_for "Select number of device for deleting:"
ts_expect_at 5 0 "LIST OF DEVICES:"
ts_type "1"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
ts_wait_gone "Hall"
ts_expect_at 10 0 "1. "
ts_expect_screen "Door"
ts_expect_at 11 0 "G:"

[ "$(ts_file_hex "$TS_DIR/config.xex")" = "$door" ] || ts_fail "config.xex after the delete: $(ts_file_hex "$TS_DIR/config.xex")"
# Forget to 01 11, RosterRemove and its DeviceId, then the Roster without it.
ts_log_has ' tx 05 04 01 11 11 17 3e$' || ts_fail "no Forget for 01 11 in the trace"
ts_log_has ' tx 02 11 18 29$' || ts_fail "no RosterRemove in the trace"
ts_log_has ' tx 02 01 11 12$' || ts_fail "no RosterRemove DeviceId frame"
[ "$(grep -E ' (tx|rx) ' "$TS_DIR/virtualhub.log" | tail -1 | cut -d' ' -f2-)" = "rx 03 02 02 21 25" ] ||
  ts_fail "the last frame is not the Roster holding 02 21 alone"
grep -q '^roster 0221$' "$TS_DIR/virtualhub.state" || ts_fail "the hub's Roster is not 02 21 alone"

ts_type "0"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status"
ts_pass
