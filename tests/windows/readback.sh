#!/usr/bin/env bash
# The read-back options of netsetup.exe under Wine, through the virtual
# ftd2xx.dll and the virtual hub it keeps in virtualhub.state: --set-clock
# sets and reads back the clock; --verify finds a registered device without a
# record and creates no file; --recover writes its record from the device's
# own image; --verify --json then finds the network in sync. Each prints to
# standard output (what a script or the Task Scheduler receives).
source "$(dirname "$0")/lib.sh"

dll="$BUILD/virtual-d2xx/ftd2xx.dll"
[ -f "$dll" ] || ts_fail "no virtual ftd2xx.dll in $BUILD/virtual-d2xx"
cp "$BUILD/netsetup.exe" "$dll" "$TS_DIR/"

# A network whose RemoteSocket "Lamp" is registered and in the Roster.
lamp=04414c616d70000000000000
cat >"$TS_DIR/virtualhub.state" <<STATE
virtualhub-state 1
roster 0441
clock-offset 3600
clock-eighth 00
device 8811 1 1 0 881100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
device 8821 2 1 0 88210000000000000000000000000000000000000000000000000000000000000000000000000000
device 8831 3 1 0 88310000000000000000000000000000000000000000000000
device 0441 4 1 1 ${lamp:0:22}
device 8851 5 1 0 8851000000000000000000
device 8861 6 1 0 886100000000000000000000000000000000000000000000
device 8871 7 1 0 887100000000000000000000000000000000000000000000
scenarios -
STATE

run() {  # expected-status args...
  local want=$1 status=0
  shift
  ws_run_plain netsetup.exe "$@" >"$TS_DIR/../readback-$$.out" 2>"$TS_DIR/../readback-$$.err" || status=$?
  # Text-mode standard output ends its lines with CR LF, as every console
  # program's does on Windows.
  out=$(tr -d '\r' <"$TS_DIR/../readback-$$.out")
  err=$(tr -d '\r' <"$TS_DIR/../readback-$$.err")
  rm -f "$TS_DIR/../readback-$$.out" "$TS_DIR/../readback-$$.err"
  [ "$status" = "$want" ] || ts_fail "netsetup.exe $*: exit status $status, wanted $want: $out $err"
  return 0
}

# The hub's clock an hour off: set, and read back within 2 s.
run 0 --set-clock
grep -q "^hub clock after:  20[0-9-]* [0-9:]* ([-0-9]* s from the PC)$" <<<"$out" ||
  ts_fail "--set-clock printed: $out"
grep -q "^PC time: " <<<"$out" || ts_fail "--set-clock shows no PC time: $out"

run 1 --verify
grep -qF '04 41  RemoteSocket  "Lamp"  no record' <<<"$out" || ts_fail "--verify printed: $out"
grep -qF 'config.xex: missing (not created)' <<<"$out" || ts_fail "--verify did not name config.xex missing: $out"
[ -e "$TS_DIR/config.xex" ] && ts_fail "--verify created config.xex"
[ -e "$TS_DIR/scenario.xex" ] && ts_fail "--verify created scenario.xex"

run 0 --recover
grep -qF 'added record 04 41 RemoteSocket "Lamp"' <<<"$out" || ts_fail "--recover printed: $out"
[ "$(ts_file_hex "$TS_DIR/config.xex")" = "${lamp:0:22}00" ] || ts_fail "config.xex: $(ts_file_hex "$TS_DIR/config.xex")"
[ -e "$TS_DIR/scenario.xex" ] && ts_fail "--recover created scenario.xex"

: >"$TS_DIR/scenario.xex"
run 0 --verify --json
grep -qF '"device_id": "04 41"' <<<"$out" && grep -qF '"state": "in sync"' <<<"$out" && grep -qF '"status": 0' <<<"$out" ||
  ts_fail "--verify --json printed: $out"

# Usage errors, the same as on Linux; the name without ".exe".
run 2 --verify --set-clock
[ "$err" = "netsetup: option '--set-clock' cannot be combined with --verify
Try 'netsetup --help' for more." ] || ts_fail "usage error: $err"
run 0 --version
[[ "$out" == "netsetup "* ]] || ts_fail "--version: $out"
run 0 --help
[ "$(grep -o 'DEVICE is' <<<"$out" | wc -l)" = 1 ] || ts_fail "--help says DEVICE is more than once: $out"
ts_pass
