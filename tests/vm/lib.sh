# Steps the rows share, inside the virtual machine: plugging the virtual
# FT232R in and out, a terminal (tmux) to type into, traces compared, and
# the table runner. Sourced by rows.sh.

VM_TMUX_SOCKET=vm-rows
VM_TTY=
VM_DEV=
VM_DIR=

vm_say() { echo "  $*"; }
vm_measure() { echo "MEASURE: $*"; }
vm_port_tool() { "$NS_BUILD/netsetup-vm-port" "$@"; }

# The seed network of the terminal tests, from the script both share.
source "$NS_TESTS/../support/seed_network.sh"
vm_seed_state() { seed_network_state "$1"; }  # file

# The ttyUSB nodes there are now, by name.
vm_ttys() { ls /sys/bus/usb-serial/devices 2>/dev/null | sort; }

# Plugs a virtual FT232R in, its hub's network and traces in DIR; waits for
# its new ttyUSB and for udev to be done with it. VM_DEV is its PID, VM_TTY
# its node.
vm_plug() {  # dir [device options...]
  local dir=$1 before i new
  shift
  mkdir -p "$dir"
  before=$(vm_ttys)
  rm -f "$dir/ready"
  "$NS_BUILD/netsetup-usbip-ft232r" --state "$dir/virtualhub.state" --trace "$dir/virtualhub.log" \
    --log "$dir/device.log" --ready "$dir/ready" ${VM_DEVICE_OPTIONS:-} "$@" &
  VM_DEV=$!
  echo "$VM_DEV" >> /tmp/vm/devices
  VM_DIR=$dir
  for i in $(seq 150); do
    new=$(comm -13 <(echo "$before") <(vm_ttys) | head -1)
    [ -n "$new" ] && [ -e "/dev/$new" ] && break
    sleep 0.1
  done
  if [ -z "$new" ]; then
    vm_say "no new ttyUSB after plugging in"
    return 1
  fi
  udevadm settle -t 10
  VM_TTY=/dev/$new
}

vm_wait_gone() {  # node
  local i
  for i in $(seq 100); do [ -e "$1" ] || return 0; sleep 0.1; done
  vm_say "$1 is still there"
  return 1
}

# The device taken out the way its program ends (detached), and gone.
vm_unplug_end() {
  [ -n "$VM_DEV" ] || return 0
  kill "$VM_DEV" 2>/dev/null
  wait "$VM_DEV" 2>/dev/null
  VM_DEV=
  vm_wait_gone "$VM_TTY"
  udevadm settle -t 10
}

# --- A terminal ----------------------------------------------------------------
vm_tmux() { tmux -L "$VM_TMUX_SOCKET" -f /dev/null "$@"; }
vm_term_begin() {  # dir [user]
  local dir=$1 user=${2:-root}
  vm_tmux kill-server >/dev/null 2>&1
  local shell="env -i PATH=/usr/bin:/bin HOME=$dir TERM=xterm-256color LANG=C.UTF-8 PS1='shell\$ ' bash --norc --noprofile +o history"
  [ "$user" = root ] || shell="setpriv --reuid=$user --regid=$user --init-groups $shell"
  vm_tmux new-session -d -s t -x 100 -y 32 -c "$dir" "$shell"
  vm_tmux set-option -t t remain-on-exit on >/dev/null
  VM_TERM_DIR=$dir
  vm_wait_for 'shell$'
}
vm_term_end() { vm_tmux kill-server >/dev/null 2>&1; }
vm_screen() { vm_tmux capture-pane -p -t t; }
vm_wait_for() {  # text [seconds]
  local text=$1 limit=${2:-15} i=0
  while ! vm_screen | grep -qF -- "$text"; do
    i=$((i + 1))
    if [ "$i" -gt $((limit * 10)) ]; then
      vm_say "waited ${limit}s for: $text"
      vm_screen | sed 's/^/  | /'
      return 1
    fi
    sleep 0.1
  done
}
# Before a key is typed the screen and the traces in the folder stay
# unchanged for a moment, so that each key meets the screen it is meant for
# however slowly the emulated machine draws it.
vm_quiet() {
  local before now i
  before=$(vm_screen; stat -c %s "$VM_TERM_DIR"/*.log "$VM_TERM_DIR"/*.trace 2>/dev/null)
  for i in $(seq 50); do
    sleep 0.3
    now=$(vm_screen; stat -c %s "$VM_TERM_DIR"/*.log "$VM_TERM_DIR"/*.trace 2>/dev/null)
    [ "$now" = "$before" ] && return 0
    before=$now
  done
}
# Waits for the text, then types the keys; false (and nothing typed) when
# the stop text shows first.
vm_step() {  # stop-text text keys
  local i=0 screen
  while :; do
    screen=$(vm_screen)
    if grep -qF -- "$1" <<<"$screen"; then return 1; fi
    if [ -z "$2" ] || grep -qF -- "$2" <<<"$screen"; then break; fi
    i=$((i + 1))
    [ $i -gt 200 ] && return 1
    sleep 0.1
  done
  vm_type "$3"
}
# VM_TYPED_AT: when the last keys went in (seconds since the epoch).
vm_type() {
  vm_quiet
  vm_tmux send-keys -t t -l -- "$1"
  VM_TYPED_AT=$(date +%s.%N)
  vm_tmux send-keys -t t Enter
}
vm_run() { vm_type "$1; echo \$? > $VM_TERM_DIR/exit-status"; }
vm_wait_exit() {  # [seconds]
  local limit=${1:-15} i=0
  while [ ! -s "$VM_TERM_DIR/exit-status" ]; do
    i=$((i + 1))
    if [ "$i" -gt $((limit * 10)) ]; then
      vm_say "the program did not end within ${limit}s"
      vm_screen | sed 's/^/  | /'
      return 1
    fi
    sleep 0.1
  done
  VM_EXIT=$(cat "$VM_TERM_DIR/exit-status")
  rm -f "$VM_TERM_DIR/exit-status"
}
vm_wait_trace_count() {  # file pattern count
  local i=0
  until [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -ge "$3" ]; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then vm_say "no '$2' in $1"; return 1; fi
    sleep 0.1
  done
}
# The main menu, drawn, and a moment for the exchanges that follow it.
vm_main() {  # [seconds]
  vm_wait_for "6. Sinhro the RealTime Clock with PC" "${1:-15}" || return 1
  sleep 1
}
vm_add_device() {  # what the list shows, name
  vm_type 2
  vm_wait_for "NEW DEVICES:" 20 || return 1
  vm_wait_for "$1" || return 1
  vm_type 1
  vm_wait_for "to system? (y/n):" || return 1
  vm_type y
  vm_wait_for "Name device:" || return 1
  vm_type "$2"
  vm_main 20 || return 1
  vm_wait_for "$2"
}

# --- Traces and files ------------------------------------------------------------
# The frames of a trace, the clock's bytes aside: ReadClock's answer and
# SetClock's data frame carry the time of the run.
vm_frames() {  # trace
  sed -n 's/^[0-9.]* \(tx\|rx\) /\1 /p' "$1" |
    sed -E 's/^rx 09 01( [0-9a-f]{2}){9}$/rx 09 01 <clock>/; s/^tx 08( [0-9a-f]{2}){9}$/tx 08 <clock>/'
}
# What the program read, a reception a line: a read-back option reads a
# reply's length byte first and the rest behind it, two rx lines of one
# reception, which are joined here.
vm_receptions() {  # trace
  awk '$2 == "rx" { sub(/^[0-9.]* rx /, ""); line = line == "" ? $0 : line " " $0; next }
       line != "" { print line; line = "" }
       END { if (line != "") print line }' "$1"
}
# The RTS changes of a trace, in order. A frame is traced once it is across
# the line, so where RTS changes between frames is timing, not order, and
# is not compared. The chip keeps RTS from one run to the next, the demo's
# converter starts each run with it cleared: a state repeated across two
# runs is one.
vm_rts_changes() {  # trace
  sed -n 's/^[0-9.]* \(rts [01]\)$/\1/p' "$1" | uniq
}
vm_same_rts() {  # expected-trace trace
  if ! diff <(vm_rts_changes "$1") <(vm_rts_changes "$2") > /tmp/rts.diff; then
    vm_say "the RTS changes differ from netsetup-demo's ($(vm_rts_changes "$1" | wc -l) there, $(vm_rts_changes "$2" | wc -l) here):"
    sed 's/^/  | /' /tmp/rts.diff | head -10
    return 1
  fi
}
vm_same_frames() {  # expected-trace trace
  if [ "$(vm_frames "$1" | wc -l)" -lt 20 ]; then
    vm_say "netsetup-demo's trace holds too few frames to compare: $(vm_frames "$1" | wc -l)"
    return 1
  fi
  if ! diff <(vm_frames "$1") <(vm_frames "$2") > /tmp/frames.diff; then
    vm_say "the frames differ from netsetup-demo's:"
    sed 's/^/  | /' /tmp/frames.diff | head -30
    return 1
  fi
}
# When the traced program ended, from strace's -tt clock (seconds since the
# epoch); now when the trace does not say.
vm_exit_time() {  # strace file
  local t
  t=$(grep -E '^[0-9]+ +[0-9:.]+ \+\+\+ exited' "$1" 2>/dev/null | tail -1 | awk '{ print $2 }')
  if [ -n "$t" ]; then date -d "$t" +%s.%N; else date +%s.%N; fi
}
vm_seconds_between() {  # from to: to - from, one decimal (strace's clock is the day's)
  awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d < -43200) d += 86400; printf "%.1f", d }'
}
# The first call on the tty that failed, with its errno, from strace.
vm_first_error() {  # strace file
  grep -E ' = -1 E[A-Z]+' "$1" | grep -vE 'ENOENT|ENOTTY|EAGAIN|EINTR|ESRCH|DISCARDURB' | head -1 |
    sed -E 's/^[0-9]+ +//; s/^([0-9:.]+) ([a-z_0-9]+)\(([0-9]+),? ?([A-Z_0-9]*)[^=]*= -1 (E[A-Z]+).*/\1 \2(\3, \4) -> \5/' || true
}
# Whether the hub's Roster holds a DeviceId (hex pairs run together, 0141).
vm_hub_roster_has() {  # state file, id
  grep -qE "^roster( [0-9a-f]{4})* $2( |\$)" "$1"
}
# The drain behind the DeviceId frame and the modem-status query behind
# that, as strace saw them: "DRAIN QUERY" (0 or the errno each gave).
vm_drain_and_query() {  # strace file
  awk 'function result(line) { sub(/.*\) = /, "", line); split(line, w, " "); return w[1] == "-1" ? w[2] : w[1] }
       /write\([0-9]+, "\\2\\1A/ { seen = 1; next }
       seen && drain == "" && /ioctl\([0-9]+, TCSBRK/ { drain = result($0); next }
       drain != "" && /ioctl\([0-9]+, TIOCMGET/ { print drain, result($0); exit }' "$1"
}
# Behind RosterAdd: whether the tty still took the DeviceId frame (02 01 41
# and its sum, as strace shows it) and what the drain behind it answered.
vm_deviceid_frame_fate() {  # strace file
  local w b
  w=$(grep -m1 -E 'write\([0-9]+, "\\2\\1A' "$1" | sed -E 's/.*= //') || true
  b=$(awk '/write\([0-9]+, "\\2\\1A/ { seen = 1 } seen && /ioctl\([0-9]+, TCSBRK/ { print; exit }' "$1" |
    sed -E 's/.*= //') || true
  echo "the DeviceId frame's write: ${w:-not made}; the drain behind it: ${b:-not made}"
}
vm_files_whole() {  # dir [cut]
  # Right after a cut ("cut"), a registration or removal marked under way is
  # what the cut is meant to leave (status 3, those warnings alone): the next
  # start finishes it. Otherwise nothing may be found.
  local out rc=0
  out=$("$NS_BUILD/tools/netsetup-inspect" --check "$1" 2>&1) || rc=$?
  if [ "$rc" -eq 3 ] && [ "${2:-}" = cut ] &&
    ! grep '^warning:' <<<"$out" | grep -qvE '\[(registration|removal)-under-way\]'; then
    return 0
  fi
  if [ "$rc" -ne 0 ]; then
    vm_say "the files are not whole:"
    echo "$out" | sed 's/^/  | /' | head -10
    return 1
  fi
}
vm_roster_matches_config() {  # dir bin
  local out rc
  out=$(cd "$1" && "$2" --verify 2>&1)
  rc=$?
  if [ $rc -ne 0 ]; then
    vm_say "--verify after the restart (status $rc):"
    echo "$out" | sed 's/^/  | /' | head -12
    return 1
  fi
}

# --- The table ----------------------------------------------------------------------
# Each row's own lines go to its folder first, then to the console; a row
# that fails leaves its folder (with the terminal's last screen) in /vmout,
# from which tests/vm/run prints what the host's log needs to read the
# failure. NS_REPEAT runs the whole table that many times (a flaky row is
# caught in one boot); each round's rows are named "row#round".
vm_run_rows() {
  local row start pid round name rc
  mkdir -p /tmp/vm
  for round in $(seq "${NS_REPEAT:-1}"); do
    for row in "$@"; do
      [[ $row =~ $NS_ROWS ]] || continue
      name=$row
      [ "${NS_REPEAT:-1}" = 1 ] || name=$row#$round
      start=$SECONDS
      VM_ROOT=/tmp/vm/$row
      rm -rf "$VM_ROOT"
      mkdir -p "$VM_ROOT"
      ( set +e; "row_$row" ) > "$VM_ROOT/row.out" 2>&1
      rc=$?
      cat "$VM_ROOT/row.out"
      if [ $rc -eq 0 ]; then
        echo "PASS: vm: $name ($((SECONDS - start)) s)"
      else
        vm_screen 2>/dev/null | awk '{ line[NR] = $0 } NF { last = NR } END { for (i = 1; i <= last; i++) print line[i] }' \
          > "$VM_ROOT/screen.last"
        echo "FAIL: vm: $name ($((SECONDS - start)) s)"
        rm -rf "/vmout/rows/$name"
        mkdir -p /vmout/rows
        cp -r "$VM_ROOT" "/vmout/rows/$name" 2>/dev/null
      fi
      # Whatever the row left plugged in or running goes before the next.
      vm_term_end
      for pid in $(cat /tmp/vm/devices 2>/dev/null); do kill "$pid" 2>/dev/null; done
      for pid in $(cat /tmp/vm/devices 2>/dev/null); do
        for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      done
      rm -f /tmp/vm/devices
      udevadm settle -t 10
    done
  done
}
