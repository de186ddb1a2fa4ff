#!/usr/bin/env bash
# netsetup.exe beside a virtual ftd2xx.dll that is less kind than usual:
# with two converters --port 1 drives the second one's network and leaves the
# first alone; a converter another program holds is said to be so on the
# redirected standard error; a driver that refuses a 1 ms latency timer gets
# 2 ms, and one that refuses 2 ms too has the user told how to set it.
source "$(dirname "$0")/lib.sh"

dll="$BUILD/virtual-d2xx/ftd2xx.dll"
[ -f "$dll" ] || ts_fail "no virtual ftd2xx.dll in $BUILD/virtual-d2xx"
run() {  # folder [args...]: netsetup.exe there, standard error in folder.err
  local folder=$1
  shift
  mkdir -p "$TS_DIR/$folder"
  cp "$BUILD/netsetup.exe" "$dll" "$TS_DIR/$folder/"
  local status=0
  (cd "$TS_DIR/$folder" && "$WS_WINE_RUN" "$WS_WINE_FOLDER" netsetup.exe "$@" 2>"$TS_DIR/$folder.err") || status=$?
  [ "$status" -eq 0 ] || ts_fail "netsetup.exe $* in $folder ended with $status"
}

export VIRTUAL_D2XX_CONVERTERS=2
run second --port 1
[ -f "$TS_DIR/second/virtualhub-1.log" ] || ts_fail "--port 1 did not drive the second converter"
[ ! -e "$TS_DIR/second/virtualhub.log" ] || ts_fail "--port 1 drove the first converter"
grep -q '^tx 02 11 14 25$' <(ws_events "$TS_DIR/second/virtualhub-1.log") || ts_fail "no GetRoster to the second hub"
grep -qx 'open 1' "$TS_DIR/second/virtual-d2xx.log" || ts_fail "the driver was not asked for converter 1"
run first
[ -f "$TS_DIR/first/virtualhub.log" ] && [ ! -e "$TS_DIR/first/virtualhub-1.log" ] ||
  ts_fail "without --port the first converter was not the one driven"

export VIRTUAL_D2XX_CONVERTERS=1 VIRTUAL_D2XX_HELD=0
run held
grep -q "is in use by another program" "$TS_DIR/held.err" || ts_fail "held: $(cat "$TS_DIR/held.err")"
[ "$(ls "$TS_DIR/held" | tr '\n' ' ')" = "ftd2xx.dll netsetup.exe " ] || ts_fail "held: files were made: $(ls "$TS_DIR/held")"
unset VIRTUAL_D2XX_HELD

export VIRTUAL_D2XX_LATENCY_MIN=2
run latency2
grep -qx 'latency 2' "$TS_DIR/latency2/virtual-d2xx.log" || ts_fail "the 2 ms fallback was not set"
grep -q "latency timer" "$TS_DIR/latency2.err" && ts_fail "advice for a latency that was set: $(cat "$TS_DIR/latency2.err")"
export VIRTUAL_D2XX_LATENCY_MIN=3
run latency3
grep -q "could not set the converter's latency timer" "$TS_DIR/latency3.err" ||
  ts_fail "no advice when no latency could be set: $(cat "$TS_DIR/latency3.err")"
ts_pass
