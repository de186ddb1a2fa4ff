# Ctrl+C, SIGTERM and a hang-up end netsetup-demo with status 0 and give the
# terminal back (normal screen, title); a closed terminal does not leave the
# program spinning; piped input says "Error: GetConsoleMode " and still works.
source "$(dirname "$0")/lib.sh"
ts_begin
ts_type "echo before-signals"
title_before=$(ts_title)
shell_pid=$(ts_tmux display-message -p -t t '#{pane_pid}')

demo_pid() { pgrep -P "$shell_pid" -x netsetup-demo || true; }

for how in INT TERM; do
  ts_run "$BUILD/netsetup-demo"
  ts_wait_for "6. Sinhro the RealTime Clock with PC"
  if [ "$how" = INT ]; then ts_keys C-c; else kill -TERM "$(demo_pid)"; fi
  status=$(ts_wait_exit)
  [ "$status" = 0 ] || ts_fail "SIG$how: exit status $status"
  ts_wait_for "before-signals"
  [ "$(ts_title)" = "$title_before" ] || ts_fail "SIG$how: title not restored"
done

# Piped input: no console mode to query; the flow still works, and the end
# of input ends the program with status 0.
ts_run "printf '1\n' | $BUILD/netsetup-demo"
status=$(ts_wait_exit)
[ "$status" = 0 ] || ts_fail "piped input: exit status $status"
ts_expect_screen "before-signals"

# The terminal closed under the program: it ends and leaves the files whole.
ts_run "$BUILD/netsetup-demo"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
pid=$(demo_pid)
[ -n "$pid" ] || ts_fail "no demo process"
ts_tmux kill-server
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; ts_fail "still running after a hang-up"; fi
[ -e "$TS_DIR/config.xex" ] && [ -s "$TS_DIR/virtualhub.state" ] || ts_fail "files lost"
ts_pass
