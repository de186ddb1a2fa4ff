# netsetup-demo in a fresh folder: the main screen with the hub's clock, "1"
# (Roster fetched again), "6" (clock set from the PC), "0" (exit status 0,
# terminal restored, virtual network kept in virtualhub.state).
source "$(dirname "$0")/lib.sh"
ts_begin
ts_type "echo before-demo"
ts_run "$BUILD/netsetup-demo"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
[ "$(ts_title)" = "Quorvane" ] || ts_fail "title is '$(ts_title)'"
ts_expect_at 0 0 "COMMAND: "
ts_expect_at 1 0 "0. Exit"
ts_expect_at 9 0 "LIST OF DEVICES:"
ts_expect_at 18 0 "SCENARIO:"
ts_expect_no_screen "before-demo"
# The hub's clock at column 50: dd.mm.yy hh:mm:ss
clock=$(ts_screen | sed -n 1p | cut -c51-67)
[[ $clock =~ ^[0-9]{2}\.[0-9]{2}\.[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || ts_fail "clock field '$clock'"
grep -q ' tx 02 11 12 23$' "$TS_DIR/virtualhub.log" || ts_fail "no ReadClock in the trace"

ts_type "1"
ts_wait_for "COMMAND:"
rosters=$(grep -c ' tx 02 11 14 25$' "$TS_DIR/virtualhub.log")
[ "$rosters" -ge 2 ] || ts_fail "choice 1 did not fetch the Roster ($rosters)"

ts_type "6"
i=0
until grep -q ' tx 02 11 13 24$' "$TS_DIR/virtualhub.log"; do
  i=$((i + 1)); [ $i -gt 200 ] && ts_fail "no SetClock in the trace"; sleep 0.05
done
ts_wait_for "COMMAND:"
grep -qE ' tx 08( [0-9a-f]{2}){8} [0-9a-f]{2}$' "$TS_DIR/virtualhub.log" || ts_fail "no clock frame"

ts_type "0"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status"
ts_wait_for "before-demo"
[ "$(ts_title)" != "Quorvane" ] || ts_fail "title not restored"
[ -s "$TS_DIR/virtualhub.state" ] || ts_fail "virtualhub.state not written"
[ -e "$TS_DIR/config.xex" ] && [ -e "$TS_DIR/scenario.xex" ] || ts_fail "data files missing"
ts_pass
