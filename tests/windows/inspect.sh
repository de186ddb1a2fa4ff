#!/usr/bin/env bash
# netsetup-inspect.exe under Wine reads the good fixture pair exactly as the
# Linux build does (its text lines end in CR LF, as Windows text does).
source "$(dirname "$0")/lib.sh"

inspect="$BUILD/tools/netsetup-inspect.exe"
good="$WS_SOURCE/tests/fixtures/inspect/good"
cp "$good/config.xex" "$good/scenario.xex" "$TS_DIR/"
status=0; ws_run_plain "$inspect" . > "$TS_DIR/text" || status=$?
[ "$status" -eq 0 ] || ts_fail "the listing ended with $status"
diff -u "$good/expected.txt" <(tr -d '\r' < "$TS_DIR/text") >&2 || ts_fail "the listing differs from the Linux one"
status=0; ws_run_plain "$inspect" --json . > "$TS_DIR/json" || status=$?
[ "$status" -eq 0 ] || ts_fail "--json ended with $status"
diff -u "$good/expected.json" <(tr -d '\r' < "$TS_DIR/json") >&2 || ts_fail "the JSON differs from the Linux one"
status=0; ws_run_plain "$inspect" --check . > "$TS_DIR/check" || status=$?
[ "$status" -eq 0 ] || ts_fail "--check ended with $status"
grep -q "^check: no findings" <(tr -d '\r' < "$TS_DIR/check") || ts_fail "--check found something in the good pair"
ts_pass
