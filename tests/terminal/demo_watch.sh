# netsetup-inspect --watch beside the demo, its output read by another
# program: a reader that goes (head, a pager closed) ends the view at once,
# whether it went while the view waited for a change or before a view was
# written, with status 0 and nothing on standard error.
source "$(dirname "$0")/lib.sh"
inspect=$BUILD/tools/netsetup-inspect
(cd "$TS_DIR" && "$BUILD/netsetup-demo" --set-clock >/dev/null 2>&1 && printf '0\n' | "$BUILD/netsetup-demo" >/dev/null 2>&1)
[ -e "$TS_DIR/config.xex" ] || ts_fail "the demo made no config.xex"

# The reader takes the first lines and goes while the view waits for the
# next change, which never comes.
read_out=$(timeout 10 "$inspect" --watch "$TS_DIR" 2>"$TS_DIR/err" | head -n 2; echo "status ${PIPESTATUS[0]}")
status=${read_out##*status }
lines=${read_out%$'\n'status *}
[ "$status" = 0 ] || ts_fail "--watch | head: status $status (124: it kept running after head had gone)"
[ "$(wc -l <<<"$lines")" = 2 ] && [[ $lines == "netsetup-inspect --watch "* ]] || ts_fail "--watch | head: read '$lines'"
[ ! -s "$TS_DIR/err" ] || ts_fail "--watch | head: said '$(cat "$TS_DIR/err")'"

# The reader is gone before the first view is written: the write itself
# fails (EPIPE, SIGPIPE being ignored by the view).
mkfifo "$TS_DIR/pipe"
exec {reader}<>"$TS_DIR/pipe"
exec {writer}>"$TS_DIR/pipe"
exec {reader}<&-
status=0
timeout 10 "$inspect" --watch "$TS_DIR" >&"$writer" 2>"$TS_DIR/err" || status=$?
exec {writer}>&-
[ "$status" = 0 ] || ts_fail "--watch into a pipe without a reader: status $status"
[ ! -s "$TS_DIR/err" ] || ts_fail "--watch into a pipe without a reader: said '$(cat "$TS_DIR/err")'"
ts_pass
