# Shared steps of the terminal tests: the built programs run in a real
# terminal (tmux), keys are typed with send-keys and the screen is read with
# capture-pane, as a person would see it. Source this file; call ts_begin.
set -euo pipefail

BUILD=${1:?usage: $0 BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
TS_SOCKET="netsetup-test-$$-$RANDOM"
TS_DIR=$(mktemp -d /tmp/netsetup-terminal-XXXXXX)
TS_FAILED=0

ts_tmux() { tmux -L "$TS_SOCKET" -f /dev/null "$@"; }

# The shell keeps no history, and the folder goes only once tmux and its
# shell are gone: nothing is written into it after it was removed.
ts_end() {
  ts_tmux kill-server >/dev/null 2>&1 || true
  local i=0
  while ts_tmux has-session >/dev/null 2>&1 && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  if [ "$TS_FAILED" -eq 0 ]; then rm -rf "$TS_DIR" 2>/dev/null || true; else echo "kept for inspection: $TS_DIR"; fi
}
trap ts_end EXIT

# A shell in a terminal of the given size, sitting in the test's folder.
ts_begin() {  # [columns rows]
  local cols=${1:-100} rows=${2:-32}
  ts_tmux new-session -d -s t -x "$cols" -y "$rows" -c "$TS_DIR" \
    "env -i PATH=/usr/bin:/bin HOME=$TS_DIR HISTFILE=/dev/null TERM=xterm-256color LANG=C.UTF-8 PS1='shell\$ ' bash --norc --noprofile +o history"
  ts_tmux set-option -t t remain-on-exit on >/dev/null
  ts_wait_for 'shell$'
}

ts_screen() { ts_tmux capture-pane -p -t t; }
ts_title() { ts_tmux display-message -p -t t '#{pane_title}'; }

ts_fail() {
  TS_FAILED=1
  echo "FAIL: $*"
  echo "---- screen ----"
  ts_screen || true
  echo "----------------"
  exit 1
}

# Waits until the screen shows the text (a fixed string).
ts_wait_for() {  # text [seconds]
  local text=$1 limit=${2:-15} i=0
  while ! ts_screen | grep -qF -- "$text"; do
    i=$((i + 1))
    [ "$i" -gt $((limit * 20)) ] && ts_fail "waited ${limit}s for: $text"
    sleep 0.05
  done
}

# Waits until the screen no longer shows the text.
ts_wait_gone() {  # text [seconds]
  local text=$1 limit=${2:-15} i=0
  while ts_screen | grep -qF -- "$text"; do
    i=$((i + 1))
    [ "$i" -gt $((limit * 20)) ] && ts_fail "waited ${limit}s for this to go: $text"
    sleep 0.05
  done
}

ts_type() { ts_tmux send-keys -t t -l -- "$1"; ts_tmux send-keys -t t Enter; }
ts_keys() { ts_tmux send-keys -t t "$@"; }

# Runs a command at the shell prompt; its exit status lands in exit-status.
ts_run() { ts_type "$1; echo \$? > $TS_DIR/exit-status"; }

ts_wait_exit() {  # [seconds]
  local limit=${1:-15} i=0
  while [ ! -s "$TS_DIR/exit-status" ]; do
    i=$((i + 1))
    [ "$i" -gt $((limit * 20)) ] && ts_fail "the program did not end within ${limit}s"
    sleep 0.05
  done
  cat "$TS_DIR/exit-status"
  rm -f "$TS_DIR/exit-status"
}

ts_expect_screen() {  # text
  ts_screen | grep -qF -- "$1" || ts_fail "screen lacks: $1"
}
ts_expect_no_screen() {  # text
  if ts_screen | grep -qF -- "$1"; then ts_fail "screen shows: $1"; fi
}
# The text stands at the given row (from 0) and column (from 0).
ts_expect_at() {  # row column text
  local line
  line=$(ts_screen | sed -n "$(($1 + 1))p")
  [ "${line:$2:${#3}}" = "$3" ] || ts_fail "row $1 column $2: expected '$3', found '${line:$2:${#3}}'"
}

# The main screen's menu, rows 0 to 7, and the device list's heading on row 9.
TS_MAIN_LAST="6. Sinhro the RealTime Clock with PC"
ts_expect_main_menu() {
  local row=0 text
  for text in "COMMAND:" "0. Exit" "1. Renew list of device" "2. Add new device" "3. Delete device" \
    "4. Edit device" "5. Scenario" "$TS_MAIN_LAST"; do
    ts_expect_at $row 0 "$text"
    row=$((row + 1))
  done
  ts_expect_at 9 0 "LIST OF DEVICES:"
}

# Files and trace as hex, for byte-for-byte checks.
ts_file_hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
ts_zeros() { [ "$1" -eq 0 ] || printf '%0*d' $(($1 * 2)) 0; }  # n zero bytes as hex
ts_log_has() { grep -qE -- "$1" "$TS_DIR/virtualhub.log"; }

# Main-menu "2" as a person does it: the first device found, confirmed, named.
ts_add_device() {  # kind text, name
  ts_type "2"
  ts_wait_for "NEW DEVICES:"
  ts_wait_for "1. $1 1"
  ts_type "1"
  ts_wait_for "Add device N1 to system? (y/n):"
  ts_type "y"
  ts_wait_for "Name device:"
  ts_type "$2"
  ts_wait_for "LIST OF DEVICES:"
  ts_wait_for "$2"
}

ts_pass() { echo "PASS: $(basename "$0" .sh)"; }
