# The read-back options in a terminal on a machine without a converter:
# each ends with status 2 and the not-found line on standard error before
# any data file is opened or created, and none takes the screen (what the
# terminal showed before stays on it).
source "$(dirname "$0")/lib.sh"
ts_begin 120 40

for option in --verify "--verify --json" --recover --set-clock; do
  ts_type "clear; echo marker-before-run"
  ts_wait_for "marker-before-run"
  ts_run "$BUILD/netsetup $option 2>$TS_DIR/../readback-$$.err"
  status=$(ts_wait_exit)
  [ "$status" = 2 ] || ts_fail "netsetup $option: exit status $status, wanted 2"
  ts_expect_screen "marker-before-run"
  grep -qx "netsetup: USBSerialConverter not found" "$TS_DIR/../readback-$$.err" ||
    ts_fail "netsetup $option: no not-found line: $(cat "$TS_DIR/../readback-$$.err")"
  rm -f "$TS_DIR/../readback-$$.err"
  left=$(ls -A "$TS_DIR")
  [ -z "$left" ] || ts_fail "netsetup $option left files: $left"
done
ts_pass
