#!/usr/bin/env bash
# netsetup.exe with the virtual ftd2xx.dll beside it drives the virtual hub
# through the real D2XX loading path, and writes the network and its trace as
# netsetup-demo.exe does, and with --trace the same frames on its own wire
# trace; without the library it says the converter is not
# found, ends with exit code 0 and creates no file; so it does with a library
# by that name that lacks the functions.
source "$(dirname "$0")/lib.sh"

dll="$BUILD/virtual-d2xx/ftd2xx.dll"
[ -f "$dll" ] || ts_fail "no virtual ftd2xx.dll in $BUILD/virtual-d2xx"

# The shipped program under Wine without a display: its fresh console is not
# the terminal, so its first read finds no input and it ends as choice "0"
# does, after the whole start-up.
mkdir "$TS_DIR/d2xx" "$TS_DIR/demo" "$TS_DIR/absent"
cp "$BUILD/netsetup.exe" "$dll" "$TS_DIR/d2xx/"
cp "$BUILD/netsetup-demo.exe" "$TS_DIR/demo/"
cp "$BUILD/netsetup.exe" "$TS_DIR/absent/"

status=0; (cd "$TS_DIR/d2xx" && "$WS_WINE_RUN" "$WS_WINE_FOLDER" netsetup.exe) || status=$?
[ "$status" -eq 0 ] || ts_fail "netsetup.exe beside the virtual library ended with $status"
status=0; (cd "$TS_DIR/demo" && "$WS_WINE_RUN" "$WS_WINE_FOLDER" netsetup-demo.exe) || status=$?
[ "$status" -eq 0 ] || ts_fail "netsetup-demo.exe ended with $status"

for f in virtualhub.state virtualhub.log config.xex scenario.xex; do
  [ -f "$TS_DIR/d2xx/$f" ] || ts_fail "netsetup.exe with the virtual library wrote no $f"
done
# Start-up read the clock and the Roster through the library: the frames are
# on the trace, and the hub answered both.
ws_events "$TS_DIR/d2xx/virtualhub.log" > "$TS_DIR/d2xx.events"
grep -qx 'tx 02 11 12 23' "$TS_DIR/d2xx.events" || ts_fail "no ReadClock frame on the trace"
grep -qx 'tx 02 11 14 25' "$TS_DIR/d2xx.events" || ts_fail "no GetRoster frame on the trace"
grep -q '^rx ' "$TS_DIR/d2xx.events" || ts_fail "the hub answered nothing"
grep -q $'\r' "$TS_DIR/d2xx/virtualhub.log" && ts_fail "the trace has CR LF line ends"
# The same events as the demo's, but for the settle delays, which the demo
# counts inside the virtual link and the real path pauses itself, and for the
# clock the hub answers with: the two programs ran at different seconds.
clock_reply='s/^rx 09 01 .*/rx 09 01 (the hub clock)/'
ws_events "$TS_DIR/demo/virtualhub.log" | grep -v '^settle$' | sed "$clock_reply" > "$TS_DIR/demo.events"
diff -u "$TS_DIR/demo.events" <(sed "$clock_reply" "$TS_DIR/d2xx.events") || ts_fail "the trace differs from the demo's"
# The same fresh network, but for the clock the hub took from the PC.
diff -u <(grep -v '^clock-' "$TS_DIR/demo/virtualhub.state") <(grep -v '^clock-' "$TS_DIR/d2xx/virtualhub.state") ||
  ts_fail "the network differs from the demo's"

# The wire trace of the real path (--trace) holds the frames the virtual hub
# saw, in the same order, and a settle line for every pause the program made.
mkdir "$TS_DIR/traced"
cp "$BUILD/netsetup.exe" "$dll" "$TS_DIR/traced/"
status=0; (cd "$TS_DIR/traced" && "$WS_WINE_RUN" "$WS_WINE_FOLDER" netsetup.exe --trace wire.log) || status=$?
[ "$status" -eq 0 ] || ts_fail "netsetup.exe --trace ended with $status"
[ -s "$TS_DIR/traced/wire.log" ] || ts_fail "netsetup.exe --trace wrote no trace"
grep -q $'\r' "$TS_DIR/traced/wire.log" && ts_fail "the wire trace has CR LF line ends"
head -1 "$TS_DIR/traced/wire.log" | grep -qE '^# netsetup [0-9.]+, trace started [0-9T:Z-]+, variant: D2XX link, settle delay 16.78 ms$' ||
  ts_fail "the wire trace does not begin with its run's header: $(head -1 "$TS_DIR/traced/wire.log")"
sed 1d "$TS_DIR/traced/wire.log" | grep -qvE '^[0-9]+\.[0-9]{6} (tx|rx)( [0-9a-f]{2})+$|^[0-9]+\.[0-9]{6} (settle|rts [01]|cts [01]|note .+)$' &&
  ts_fail "a wire trace line is not in the trace format: $(grep -vE '^[0-9]+\.[0-9]{6} ' "$TS_DIR/traced/wire.log" | head -1)"
ws_events "$TS_DIR/traced/wire.log" > "$TS_DIR/wire.events"
ws_events "$TS_DIR/traced/virtualhub.log" > "$TS_DIR/hub.events"
diff -u <(grep '^tx ' "$TS_DIR/hub.events") <(grep '^tx ' "$TS_DIR/wire.events") ||
  ts_fail "the wire trace's tx lines differ from what the hub took"
diff -u <(grep '^rx ' "$TS_DIR/hub.events") <(grep '^rx ' "$TS_DIR/wire.events") ||
  ts_fail "the wire trace's rx lines differ from what the hub sent"
settles=$(grep -c '^settle$' "$TS_DIR/wire.events" || true)
demo_settles=$(grep -c '^settle$' < <(ws_events "$TS_DIR/demo/virtualhub.log") || true)
[ "$settles" = "$demo_settles" ] || ts_fail "$settles settle lines on the wire trace, $demo_settles in the demo"

# Without the library: exit code 0 and no file at all; the reason comes on
# standard error, which the one who started the program sent to a file.
status=0; (cd "$TS_DIR/absent" && "$WS_WINE_RUN" "$WS_WINE_FOLDER" netsetup.exe 2>"$TS_DIR/absent.err") || status=$?
[ "$status" -eq 0 ] || ts_fail "netsetup.exe without the library ended with $status"
[ "$(ls "$TS_DIR/absent")" = "netsetup.exe" ] || ts_fail "files were created: $(ls "$TS_DIR/absent")"
grep -q "ftd2xx.dll was not found" "$TS_DIR/absent.err" ||
  ts_fail "the reason did not reach the redirected standard error: $(cat "$TS_DIR/absent.err")"

# The message itself, in the terminal, from the build that keeps its console.
mkdir "$TS_DIR/said"
cp "$BUILD/netsetup-kept-console.exe" "$TS_DIR/said/"
ts_begin 120 30
ts_type "cd said"
ts_run "$(ws_wine_command ./netsetup-kept-console.exe)"
ts_wait_for "USBSerialConverter not found" 60
ts_wait_for "ftd2xx.dll was not found"
[ "$(ts_wait_exit 60)" = "0" ] || ts_fail "exit status is not 0"
[ "$(ls "$TS_DIR/said")" = "netsetup-kept-console.exe" ] || ts_fail "files were created: $(ls "$TS_DIR/said")"

# A library by that name that lacks the functions: the converter is not found.
mkdir "$TS_DIR/incomplete"
cp "$BUILD/netsetup-kept-console.exe" "$BUILD/incomplete-d2xx/ftd2xx.dll" "$TS_DIR/incomplete/"
ts_type "clear; cd ../incomplete"
ts_wait_gone "USBSerialConverter not found"
ts_run "$(ws_wine_command ./netsetup-kept-console.exe)"
ts_wait_for "USBSerialConverter not found" 60
ts_wait_for "lacks functions netsetup needs"
[ "$(ts_wait_exit 60)" = "0" ] || ts_fail "exit status is not 0"
[ "$(ls "$TS_DIR/incomplete" | tr '\n' ' ')" = "ftd2xx.dll netsetup-kept-console.exe " ] ||
  ts_fail "files were created: $(ls "$TS_DIR/incomplete")"
ts_pass
