# Ctrl+C, Ctrl+\, SIGTERM and SIGHUP end netsetup-demo with status 0 and
# give the terminal back (normal screen, title); Ctrl+Z gives it back while
# the program is stopped and "fg" takes it again with the window drawn, while
# "bg" leaves the shell's screen alone; a
# resize draws the window at the new size before any key; a closed terminal
# does not leave the program spinning; piped input says "Error:
# GetConsoleMode " and still works.
source "$(dirname "$0")/lib.sh"
ts_begin
ts_type "echo before-signals"
title_before=$(ts_title)
shell_pid=$(ts_tmux display-message -p -t t '#{pane_pid}')

demo_pid() { pgrep -P "$shell_pid" -x netsetup-demo || true; }

for how in INT QUIT TERM HUP; do
  ts_run "$BUILD/netsetup-demo"
  ts_wait_for "6. Sinhro the RealTime Clock with PC"
  case $how in
    INT) ts_keys C-c ;;
    QUIT) ts_keys 'C-\' ;;
    TERM) kill -TERM "$(demo_pid)" ;;
    HUP) kill -HUP "$(demo_pid)" ;;
  esac
  status=$(ts_wait_exit)
  [ "$status" = 0 ] || ts_fail "SIG$how: exit status $status"
  ts_wait_for "before-signals"
  [ "$(ts_title)" = "$title_before" ] || ts_fail "SIG$how: title not restored"
done

# Ctrl+Z: the shell's screen and title while stopped, ours again after "fg",
# and the program goes on where it was. (The shell ends a command list at a
# stop, so the exit status is asked for after the program has ended.)
ts_type "$BUILD/netsetup-demo"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
ts_keys C-z
ts_wait_for "Stopped"
ts_expect_screen "before-signals"
[ "$(ts_title)" = "$title_before" ] || ts_fail "stopped: title is '$(ts_title)'"
ts_type "fg"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
ts_expect_no_screen "before-signals"
[ "$(ts_title)" = "Quorvane" ] || ts_fail "continued: title is '$(ts_title)'"
ts_type "6"
for _ in $(seq 100); do ts_log_has ' tx 02 11 13 24$' && break; sleep 0.05; done
ts_log_has ' tx 02 11 13 24$' || ts_fail "no SetClock after the continue"

# Ctrl+Z, then "bg": running on in the background the program must not draw
# over the shell's screen nor take its title; it stops at its next read, and
# "fg" gives it the terminal again.
ts_keys C-z
ts_wait_for "before-signals"
ts_type "bg"
for _ in $(seq 40); do ts_screen | grep -qF "netsetup-demo &" && break; sleep 0.05; done
sleep 1
ts_expect_no_screen "6. Sinhro the RealTime Clock with PC"
[ "$(ts_title)" = "$title_before" ] || ts_fail "in the background: title is '$(ts_title)'"
ts_type "fg"
ts_wait_for "6. Sinhro the RealTime Clock with PC"
[ "$(ts_title)" = "Quorvane" ] || ts_fail "back in the foreground: title is '$(ts_title)'"

# A stop the program cannot see (SIGSTOP): the window is drawn again over
# whatever the shell wrote meanwhile.
kill -STOP "$(demo_pid)"
ts_wait_for "Stopped"
ts_type "fg"
ts_wait_gone "Stopped"
ts_expect_at 9 0 "LIST OF DEVICES:"

# A resize while the read waits: drawn again at once, no key pressed. At 12
# rows the scenario header is off the window; back at 32 rows it must show.
ts_tmux resize-window -t t -x 100 -y 12
ts_wait_gone "SCENARIO:"
ts_tmux resize-window -t t -x 120 -y 32
ts_wait_for "SCENARIO:" 5
ts_expect_at 18 0 "SCENARIO:"
ts_expect_at 0 0 "COMMAND: "
ts_type "0"
ts_wait_for "before-signals"
ts_type "echo after-stops=\$?"
ts_wait_for "after-stops=0"
[ "$(ts_title)" = "$title_before" ] || ts_fail "title not restored after stops and resizes"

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
