# The rows, each a behaviour seen through the kernel's own ftdi_sio, usbcore,
# udev and libusb against the virtual FT232R. Sourced by guest.sh inside the
# virtual machine; every row prints PASS: or FAIL: with its name, and what it
# measured as MEASURE: lines.
source "$NS_TESTS/lib.sh"

echo "INFO: kernel $(uname -r), $(nproc) CPUs"

# --- The cost of the chip's cadence in this guest -----------------------------
row_cadence() {
  local d=$VM_ROOT/cadence
  vm_plug "$d" || return 1
  vm_measure "status-only packets, 1 ms latency timer, port closed then open: $(vm_port_tool tiocmget "$VM_TTY" 200)"
  local before after
  before=$(awk '/^cpu /{print $2+$3+$4}' /proc/stat)
  sleep 2
  after=$(awk '/^cpu /{print $2+$3+$4}' /proc/stat)
  vm_measure "guest CPU busy with the port closed: $(( (after - before) / 2 ))% of one CPU over 2 s"
  exec 7<"$VM_TTY"
  before=$(awk '/^cpu /{print $2+$3+$4}' /proc/stat)
  sleep 2
  after=$(awk '/^cpu /{print $2+$3+$4}' /proc/stat)
  exec 7<&-
  vm_measure "guest CPU busy with the port open (a status packet every 1 ms): $(( (after - before) / 2 ))% of one CPU over 2 s"
  vm_unplug_end
}

# --- A whole session: the same keys as netsetup-demo, the same frames and RTS --
session_keys() {  # trace file
  local trace=$1
  vm_main 30 || return 1
  vm_add_device "1. RemoteSocket 1" Sock || return 1
  vm_add_device "1. Termosensor 1" Sens || return 1
  vm_type 4
  vm_wait_for "Select number of device for editing:" || return 1
  vm_type 1
  vm_wait_for "3. Edite status" || return 1
  vm_type 2
  vm_type Lamp
  vm_wait_for "Name:  Lamp" || return 1
  vm_type 0
  vm_wait_for "Select number of device for editing:" || return 1
  vm_type 0
  vm_main || return 1
  vm_type 5
  vm_wait_for "1. Make new scenario" || return 1
  vm_type 1
  vm_wait_for "Enter name of scenario (8 symbols):" || return 1
  vm_type Evening
  vm_wait_for "1. Add action to scenario" || return 1
  vm_type 1
  vm_wait_for "List of controlled devices:" || return 1
  vm_type 2
  vm_wait_for "9. Disable socket 5" || return 1
  vm_type 0
  vm_wait_for "3. Exit without saving" || return 1
  vm_type 2
  vm_wait_for "1. Make new scenario" || return 1
  vm_type 0
  vm_main || return 1
  local n
  n=$(grep -c ' tx 02 11 13 24$' "$trace")
  vm_type 6
  vm_wait_trace_count "$trace" ' tx 02 11 13 24$' $((n + 1)) || return 1
  vm_wait_trace_count "$trace" ' tx 02 11 14 25$' 1 || return 1
  vm_type 0
  vm_wait_exit || return 1
}

row_session_tty() {
  local d=$VM_ROOT/demo r=$VM_ROOT/tty
  mkdir -p "$d" "$r"
  vm_seed_state "$d/virtualhub.state"
  vm_seed_state "$r/virtualhub.state"
  vm_term_begin "$d"
  vm_run "$NS_BUILD/netsetup-demo"
  session_keys "$d/virtualhub.log" || return 1
  vm_run "$NS_BUILD/netsetup-demo"
  vm_wait_for "LIST OF DEVICES:" 30 || return 1
  vm_type 0
  vm_wait_exit || return 1
  vm_term_end

  vm_plug "$r" || return 1
  vm_term_begin "$r"
  vm_run "$NS_BUILD/netsetup"
  session_keys "$r/virtualhub.log" || return 1
  vm_run "$NS_BUILD/netsetup"
  vm_wait_for "LIST OF DEVICES:" 30 || return 1
  vm_type 0
  vm_wait_exit || return 1
  vm_term_end
  vm_unplug_end
  vm_measure "session, tty: $(grep -o 'frames [0-9]*, bulk-out packets NAKed [0-9]*' "$r/device.log" | tail -1)"
  vm_same_frames "$d/virtualhub.log" "$r/virtualhub.log" || return 1
  vm_same_rts "$d/virtualhub.log" "$r/virtualhub.log" || return 1
  cmp -s "$d/config.xex" "$r/config.xex" || { vm_say "config.xex differs from the demo's"; return 1; }
  cmp -s "$d/scenario.xex" "$r/scenario.xex" || { vm_say "scenario.xex differs from the demo's"; return 1; }
}

# --- Unplugging ---------------------------------------------------------------
# Each moment: how the device goes, and what the program must then show.
# The program ends within a few seconds with its line, both files whole; a
# record saved before the cut is sent at the next start.
unplug_at() {  # moment backend how
  local moment=$1 backend=$2 how=$3
  local d=$VM_ROOT/$moment-$backend-$how bin=$NS_BUILD/netsetup plugargs=()
  [ "$backend" = libftdi ] && bin=$NS_FTDI_BUILD/netsetup
  [ "$how" = detach ] && plugargs+=(--detach)
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  # Replies of a start and an add: 1 the clock, 2 the Roster, 3 Discover's
  # answer. The CTS wait: CTS goes low while the name is asked, so the
  # registration's first frame waits for it.
  # Inside the sequence the cut follows AssignId (count 0f, the fresh
  # address 88 41, code 11 16): the device has its DeviceId, the Roster not
  # yet. The settle delay behind AssignId lies between the cut and the next
  # call that reaches the chip, so the program always meets the loss before
  # it hands RosterAdd to the driver. Behind RosterAdd the device goes as
  # the DeviceId frame's write reaches it, which it never takes: ftdi_sio
  # has the bytes in its buffer by then and write() returned their count,
  # so the program must find the loss before it marks the record in sync
  # (else --verify names the device absent from the Roster after the
  # replug), and end without a key. At the drain the device takes the
  # DeviceId frame's write and loses it, answers the drain behind it with
  # the transmitter empty (as a plug pulled in that moment can leave it) and
  # goes: only the modem-status query behind the drain can show the loss.
  case $moment in
    sequence) plugargs+=(--unplug-after-payload 0f88411116) ;;  # AssignId out, RosterAdd not
    rosteradd) plugargs+=(--unplug-at-write-after-payload 1117) ;;  # RosterAdd out, its DeviceId write never taken
    drain) plugargs+=(--vanish-after-drain-behind-payload 1117) ;;  # the DeviceId write lost, its drain answered
    reply) plugargs+=(--unplug-in-reply 3) ;;                   # Discover's answer on the line
  esac
  vm_plug "$d" "${plugargs[@]}" || return 1
  vm_term_begin "$d"
  vm_run "strace -f -tt -e trace=openat,read,write,ioctl,close -o $d/strace $bin"
  vm_main 30 || return 1
  # The time the program takes is counted from the moment it could first
  # meet the loss (the key that makes it talk to the hub, or the unplug in a
  # CTS wait) to its exit as strace saw it: the row's own polling of the
  # screen, slow in a loaded guest, is not counted.
  local from gone="netsetup: the converter was disconnected"
  if [ "$moment" = menu ]; then
    kill -USR1 "$VM_DEV"
    # Nothing on the line at the menu: the program learns of it at its next
    # exchange.
    sleep 2
    vm_type 1
    from=$VM_TYPED_AT
  else
    vm_step "$gone" "" 2 &&
      vm_step "$gone" "NEW DEVICES:" 1 &&
      vm_step "$gone" "(y/n):" y &&
      { [ "$moment" != ctswait ] || vm_wait_for "Name device:"; } &&
      { [ "$moment" != ctswait ] || kill -USR2 "$VM_DEV"; } &&
      vm_step "$gone" "Name device:" Cut
    from=$VM_TYPED_AT
    if [ "$moment" = ctswait ]; then
      sleep 0.5
      from=$(date +%s.%N)
      kill -USR1 "$VM_DEV"
    fi
  fi
  vm_wait_for "$gone" 15 || return 1
  vm_wait_exit || return 1
  local took
  took=$(vm_seconds_between "$from" "$(vm_exit_time "$d/strace")")
  # Within a few seconds: a modem-status request in flight when the device
  # goes waits out the USB control timeout (5 s) first.
  if awk -v t="$took" 'BEGIN { exit !(t > 10) }'; then
    vm_say "the program took ${took} s to end after the cut"
    return 1
  fi
  vm_term_end
  wait "$VM_DEV" 2>/dev/null
  vm_wait_gone "$VM_TTY" || return 1
  local fate=""
  [ "$moment" = rosteradd ] && [ "$backend" = tty ] && fate="; $(vm_deviceid_frame_fate "$d/strace")"
  vm_measure "unplug $moment, $backend, $how: ended ${took} s after the cut; first failing call: $(vm_first_error "$d/strace")$fate"
  # The cut behind RosterAdd is meant to leave the hub without the entry:
  # a row whose DeviceId frame got through tests nothing.
  case $moment in
    rosteradd | drain)
      if vm_hub_roster_has "$d/virtualhub.state" 0141; then
        vm_say "the hub's Roster holds 01 41 before the restart: the DeviceId frame was taken"
        return 1
      fi
      ;;
  esac
  if [ "$moment" = drain ]; then
    local answers
    answers=$(vm_drain_and_query "$d/strace")
    vm_measure "unplug drain: the drain behind the DeviceId frame and the query behind it answered: ${answers:-none seen}"
    [ "${answers%% *}" = 0 ] || { vm_say "the drain did not answer 0 (${answers:-not seen}): the row cannot show the query behind it"; return 1; }
  fi
  vm_files_whole "$d" cut || return 1
  # Plugged in again: the program starts, and whatever the cut left pending
  # goes out; then the network and config.xex agree.
  vm_plug "$d" || return 1
  vm_term_begin "$d"
  vm_run "$bin"
  vm_main 30 || return 1
  vm_type 0
  vm_wait_exit || return 1
  vm_term_end
  vm_files_whole "$d" || return 1
  vm_roster_matches_config "$d" "$bin" || return 1
  vm_unplug_end
}

row_unplug_menu_tty() { unplug_at menu tty close; }
row_unplug_menu_tty_detach() { unplug_at menu tty detach; }
row_unplug_sequence_tty() { unplug_at sequence tty close; }
row_unplug_rosteradd_tty() { unplug_at rosteradd tty close; }
row_unplug_drain_tty() { unplug_at drain tty close; }
row_unplug_ctswait_tty() { unplug_at ctswait tty close; }
row_unplug_reply_tty() { unplug_at reply tty close; }
row_unplug_menu_libftdi() { unplug_at menu libftdi close; }
row_unplug_sequence_libftdi() { unplug_at sequence libftdi detach; }
row_unplug_rosteradd_libftdi() { unplug_at rosteradd libftdi close; }
row_unplug_ctswait_libftdi() { unplug_at ctswait libftdi close; }
row_unplug_reply_libftdi() { unplug_at reply libftdi close; }


# --- libftdi: the chip taken from ftdi_sio and given back ---------------------
# Every ending but kill -9 releases the interface, ftdi_sio binds again and
# the ttyUSB comes back; after kill -9 it stays away until a replug, as the
# README says.
libftdi_ending() {  # ending
  local ending=$1 d=$VM_ROOT/$1
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  vm_plug "$d" || return 1
  local tty=$VM_TTY
  vm_term_begin "$d"
  vm_run "$NS_FTDI_BUILD/netsetup"
  vm_main 30 || return 1
  if [ -e "$tty" ]; then vm_say "$tty is still there while netsetup holds the chip"; return 1; fi
  local pid
  pid=$(pgrep -P "$(vm_tmux display -p -t t '#{pane_pid}')" -x netsetup)
  case $ending in
    choice0) vm_type 0 ;;
    SIGINT|SIGTERM|SIGHUP|SIGKILL) kill -s "${ending#SIG}" "$pid" ;;
  esac
  vm_wait_exit || return 1
  vm_term_end
  udevadm settle -t 10
  local i back=no
  for i in $(seq 50); do [ -e "$tty" ] && { back=yes; break; }; sleep 0.1; done
  if [ "$ending" = SIGKILL ]; then
    if [ $back = yes ]; then vm_say "$tty came back after kill -9, which the README says it does not"; return 1; fi
    # A replug brings it back.
    vm_unplug_end
    vm_plug "$d" || return 1
  elif [ $back = no ]; then
    vm_say "$tty did not come back after $ending: ftdi_sio was not bound again"
    return 1
  fi
  vm_unplug_end
}
row_libftdi_choice0() { libftdi_ending choice0; }
row_libftdi_sigint() { libftdi_ending SIGINT; }
row_libftdi_sigterm() { libftdi_ending SIGTERM; }
row_libftdi_sighup() { libftdi_ending SIGHUP; }
row_libftdi_kill9() { libftdi_ending SIGKILL; }

# --- Latency --------------------------------------------------------------------
vm_latency() { cat "/sys/bus/usb-serial/devices/${VM_TTY#/dev/}/latency_timer"; }
row_latency_udev_rule() {
  vm_plug "$VM_ROOT" || return 1
  local l
  l=$(vm_latency)
  vm_measure "latency_timer after plug-in with the rule: $l"
  [ "$l" = 1 ] || { vm_say "the udev rule left the timer at $l"; return 1; }
  vm_unplug_end
}
# Without the rule the timer is the driver's 16; netsetup asks for the low
# latency mode and reads the timer back; it warns only when that is not 1.
latency_without_rule() {  # user
  local user=$1 d=$VM_ROOT/$1
  mkdir -p "$d"
  chmod 0777 "$d"
  vm_seed_state "$d/virtualhub.state"
  chmod 0666 "$d/virtualhub.state"
  mv /usr/lib/udev/rules.d/60-netsetup-tty.rules /tmp/vm/rule.off
  udevadm control --reload
  vm_plug "$d"
  local plugged=$?
  mv /tmp/vm/rule.off /usr/lib/udev/rules.d/60-netsetup-tty.rules
  udevadm control --reload
  [ $plugged = 0 ] || return 1
  # Without the rule the node is root's and dialout's with the kernel's mode.
  chgrp dialout "$VM_TTY"; chmod 0660 "$VM_TTY"
  local before
  before=$(vm_latency)
  vm_term_begin "$d" "$user"
  vm_run "$NS_BUILD/netsetup"
  vm_main 30 || return 1
  local during
  during=$(vm_latency)
  vm_type 0
  vm_wait_exit || return 1
  local shown
  shown=$(vm_screen)
  vm_term_end
  local chip
  chip=$(grep -o 'latency timer [0-9]* ms' "$d/device.log" | tail -1)
  vm_measure "without the rule, as $user: latency_timer $before before, $during while netsetup runs; the chip was last set to: $chip"
  # ASYNC_LOW_LATENCY gives 1 to anyone who may open the port: a warning
  # alone would pass with the mode never asked.
  [ "$during" = 1 ] || { vm_say "the timer reads $during while netsetup runs, not 1"; return 1; }
  if [ "$during" = 1 ] && grep -qF "latency timer" <<<"$shown"; then
    vm_say "a warning about the latency timer although it reads 1"; return 1
  fi
  if [ "$during" != 1 ] && ! grep -qF "the converter's latency timer" <<<"$shown"; then
    vm_say "the timer reads $during and no warning came"; return 1
  fi
  vm_unplug_end
}
row_latency_without_rule_root() { latency_without_rule root; }
row_latency_without_rule_dialout() { latency_without_rule nsdial; }

# --- Who may open the port, and who holds it ---------------------------------------
row_permission_outside_dialout() {
  local d=$VM_ROOT
  chmod 0777 "$d"
  vm_seed_state "$d/virtualhub.state"
  vm_plug "$d" || return 1
  vm_term_begin "$d" nsout
  vm_run "$NS_BUILD/netsetup"
  vm_wait_exit 30 || return 1
  local shown
  shown=$(vm_screen)
  vm_term_end
  grep -qF "permission denied on $VM_TTY" <<<"$shown" || { vm_say "no permission line:"; echo "$shown" | sed 's/^/  | /' | head; return 1; }
  grep -qF "join its group dialout" <<<"$shown" || { vm_say "the line does not name dialout"; return 1; }
  vm_unplug_end
}
row_permission_dialout() {
  local d=$VM_ROOT
  chmod 0777 "$d"
  vm_seed_state "$d/virtualhub.state"
  chmod 0666 "$d/virtualhub.state"
  vm_plug "$d" || return 1
  vm_term_begin "$d" nsdial
  vm_run "$NS_BUILD/netsetup"
  vm_main 30 || return 1
  vm_type 0
  vm_wait_exit || return 1
  vm_term_end
  vm_unplug_end
}

# The libftdi build as an ordinary user: the package's rule gives the USB
# device to plugdev; a user outside it is told what to install or join.
libftdi_user() {  # user
  local user=$1 d=$VM_ROOT/$1
  mkdir -p "$d"
  chmod 0777 "$d"
  vm_seed_state "$d/virtualhub.state"
  vm_plug "$d" || return 1
  local tty=$VM_TTY
  vm_term_begin "$d" "$user"
  vm_run "$NS_FTDI_BUILD/netsetup"
  if [ "$user" = nsplug ]; then
    vm_main 30 || return 1
    vm_type 0
    vm_wait_exit || return 1
    vm_term_end
    local i
    for i in $(seq 50); do [ -e "$tty" ] && break; sleep 0.1; done
    [ -e "$tty" ] || { vm_say "$tty did not come back after a plugdev user's run"; return 1; }
  else
    vm_wait_exit 30 || return 1
    local shown
    shown=$(vm_screen)
    vm_term_end
    grep -qF "permission denied on the converter's USB device" <<<"$shown" ||
      { vm_say "no permission line:"; echo "$shown" | sed 's/^/  | /' | head -8; return 1; }
  fi
  vm_unplug_end
}
row_libftdi_plugdev_user() { libftdi_user nsplug; }
row_libftdi_user_outside_plugdev() { libftdi_user nsdial; }

# Another program holds the port: netsetup does not take it and says so; the
# other program keeps it (for the libftdi build: the chip is not taken from
# ftdi_sio). A TIOCEXCL holder is seen only by opening the port, which the
# tty backend does and the libftdi busy look no longer does; a plain open is
# seen by neither. Those holders are invisible: netsetup runs.
port_held() {  # how backend
  local how=$1 backend=$2 d=$VM_ROOT/$1-$2 bin=$NS_BUILD/netsetup
  [ "$backend" = libftdi ] && bin=$NS_FTDI_BUILD/netsetup
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  vm_plug "$d" || return 1
  # The tool itself in the background, so that its PID is the one killed.
  "$NS_BUILD/netsetup-vm-port" hold "$how" "$VM_TTY" "$d/held" &
  local holder=$!
  local i
  for i in $(seq 50); do [ -s "$d/held" ] && break; sleep 0.1; done
  vm_term_begin "$d"
  vm_run "$bin"
  local rc=0
  if [ "$how" = open ] || { [ "$how" = excl ] && [ "$backend" = libftdi ]; }; then
    # Invisible without opening: netsetup runs; the prober still has its
    # descriptor. What the README says of it is what is seen.
    vm_main 30 || rc=1
    vm_type 0
    vm_wait_exit || rc=1
  else
    vm_wait_exit 30 || rc=1
    local shown
    shown=$(vm_screen)
    if ! grep -qE "is busy|converter is busy" <<<"$shown"; then
      vm_say "netsetup did not say the port is busy ($how, $backend):"
      echo "$shown" | sed 's/^/  | /' | head -8
      rc=1
    fi
    [ -e "$VM_TTY" ] || { vm_say "the tty went away while another program held it"; rc=1; }
  fi
  vm_term_end
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  vm_unplug_end
  return $rc
}
row_held_flock_tty() { port_held flock tty; }
row_held_excl_tty() { port_held excl tty; }
row_held_uucp_tty() { port_held uucp tty; }
row_held_open_tty() { port_held open tty; }
row_held_flock_libftdi() { port_held flock libftdi; }
row_held_excl_libftdi() { port_held excl libftdi; }
row_held_uucp_libftdi() { port_held uucp libftdi; }
row_held_open_libftdi() { port_held open libftdi; }

# --- Several converters on the bus ----------------------------------------------------
# An FT2232 plugged in first takes ttyUSB0 and ttyUSB1; the hub's FT232R comes
# after. The default takes the FT232R; --port to the FT2232 is refused;
# --port to a second FT232R takes that one.
row_converters() {
  local d=$VM_ROOT/hub e=$VM_ROOT/second f=$VM_ROOT/ft2232
  mkdir -p "$d" "$e" "$f"
  vm_seed_state "$d/virtualhub.state"
  vm_seed_state "$e/virtualhub.state"
  vm_plug "$f" --ft2232 --serial NSVM2232 || return 1
  udevadm settle -t 10
  local ft2232=$VM_TTY
  vm_plug "$d" --serial NSVM0001 || return 1
  local hub=$VM_TTY
  vm_plug "$e" --serial NSVM0002 || return 1
  local second=$VM_TTY
  vm_measure "FT2232 at $ft2232 and the next, the hub's FT232R at $hub, a second FT232R at $second"
  "$NS_BUILD/netsetup" --list-ports | sed 's/^/  list-ports: /'
  (cd "$d" && "$NS_BUILD/netsetup" --set-clock >/dev/null 2>&1) || { vm_say "the default did not reach the first FT232R"; return 1; }
  grep -q ' tx 02 11 13 24$' "$d/virtualhub.log" || { vm_say "the default took another converter than the first FT232R"; return 1; }
  local out
  out=$(cd "$f" && "$NS_BUILD/netsetup" --port "$ft2232" --set-clock 2>&1)
  [ $? -ne 0 ] || { vm_say "--port to the FT2232 was taken"; return 1; }
  vm_say "--port to the FT2232: $(head -1 <<<"$out")"
  (cd "$e" && "$NS_BUILD/netsetup" --port "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_NSVM0002-if00-port0" --set-clock >/dev/null 2>&1) ||
    { vm_say "--port by the second FT232R's by-id name did not reach it"; ls -l /dev/serial/by-id/ | sed 's/^/  | /'; return 1; }
  grep -q ' tx 02 11 13 24$' "$e/virtualhub.log" || { vm_say "--port took another converter"; return 1; }
}

# --- Without the screens ----------------------------------------------------------------
readback() {  # backend
  local backend=$1 d=$VM_ROOT/$1 bin=$NS_BUILD/netsetup
  [ "$backend" = libftdi ] && bin=$NS_FTDI_BUILD/netsetup
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  vm_plug "$d" || return 1
  local rc
  (cd "$d" && "$bin" --set-clock > set-clock.out 2>&1); rc=$?
  [ $rc = 0 ] || { vm_say "--set-clock ended $rc:"; sed 's/^/  | /' "$d/set-clock.out"; return 1; }
  # A device registered on the hub that config.xex lacks: --verify finds it,
  # --recover writes its record, then --verify finds nothing.
  vm_term_begin "$d"
  vm_run "$bin"
  vm_main 30 || return 1
  vm_add_device "1. RemoteSocket 1" Kept || return 1
  vm_type 0
  vm_wait_exit || return 1
  vm_term_end
  mv "$d/config.xex" "$d/config.kept"
  : > "$d/config.xex"
  (cd "$d" && "$bin" --verify > verify1.out 2>&1); rc=$?
  [ $rc = 1 ] || { vm_say "--verify with a record lost ended $rc"; sed 's/^/  | /' "$d/verify1.out" | head; return 1; }
  (cd "$d" && "$bin" --recover > recover.out 2>&1); rc=$?
  [ $rc = 0 ] || { vm_say "--recover ended $rc"; sed 's/^/  | /' "$d/recover.out" | head; return 1; }
  (cd "$d" && "$bin" --verify > verify2.out 2>&1); rc=$?
  [ $rc = 0 ] || { vm_say "--verify after --recover ended $rc"; sed 's/^/  | /' "$d/verify2.out" | head; return 1; }
  grep -E 'replies|first byte' "$d/verify2.out" | sed "s/^/MEASURE: --verify ($backend): /"
  vm_unplug_end
}
row_readback_tty() { readback tty; }
row_readback_libftdi() { readback libftdi; }

# --- Reply timing at the latency timer's two settings --------------------------------------
# The model's and the emulator's figures, not a chip's: reported, never
# asserted. At 16 the chip keeps its timer whatever the driver sets.
row_reply_timing() {
  local l d args
  for l in 1 16; do
    d=$VM_ROOT/latency-$l
    args=()
    [ $l = 16 ] && args=(--fixed-latency 16)
    mkdir -p "$d"
    vm_seed_state "$d/virtualhub.state"
    vm_plug "$d" "${args[@]}" || return 1
    (cd "$d" && "$NS_BUILD/netsetup" --verify > verify.out 2>&1)
    grep -E 'first byte' "$d/verify.out" | sed "s/^ */MEASURE: reply timing, chip latency $l ms: /"
    vm_unplug_end
  done
}

# --- Line errors and packed packets -------------------------------------------------------
# A line error in the first reply (ReadClock's, behind --set-clock's first
# read): a break's 0x00, a garbled byte, lost bytes. The reply is faulty and
# handled as every faulty one ("no reply"); none of its bytes reach the next
# Frame, so the setting and the read-back behind it are whole.
line_errors() {  # backend
  local backend=$1 bin=$NS_BUILD/netsetup kind d rc
  [ "$backend" = libftdi ] && bin=$NS_FTDI_BUILD/netsetup
  for kind in break framing parity overrun; do
    d=$VM_ROOT/$kind
    mkdir -p "$d"
    vm_seed_state "$d/virtualhub.state"
    vm_plug "$d" --line-error-in-reply 1 "$kind" || return 1
    (cd "$d" && "$bin" --trace program.trace --set-clock > set-clock.out 2>&1); rc=$?
    vm_unplug_end
    grep -q "line error" "$d/device.log" || { vm_say "$kind: the device made no line error"; return 1; }
    local sent got
    sent=$(sed -n 's/^[0-9.]* rx //p' "$d/virtualhub.log")
    got=$(vm_receptions "$d/program.trace")
    vm_say "$kind: the hub sent '$(head -1 <<<"$sent")', the program read '$(head -1 <<<"$got")'"
    if [ "$(head -1 <<<"$sent")" = "$(head -1 <<<"$got")" ]; then
      vm_say "$kind: the first reply came through unchanged"; return 1
    fi
    [ $rc = 0 ] || { vm_say "$kind: --set-clock ended $rc:"; sed 's/^/  | /' "$d/set-clock.out"; return 1; }
    grep -qF "hub clock before: no reply" "$d/set-clock.out" ||
      { vm_say "$kind: the faulty reply was taken:"; sed 's/^/  | /' "$d/set-clock.out"; return 1; }
    grep -qF "s from the PC)" "$d/set-clock.out" && ! grep -qF "not the time" "$d/set-clock.out" ||
      { vm_say "$kind: the read-back behind it is not whole:"; sed 's/^/  | /' "$d/set-clock.out"; return 1; }
    # Every later reply reads as the hub sent it.
    if [ "$(tail -n +2 <<<"$sent")" != "$(tail -n +2 <<<"$got")" ]; then
      vm_say "$kind: the replies behind the faulty one differ from what the hub sent:"
      diff <(tail -n +2 <<<"$sent") <(tail -n +2 <<<"$got") | sed 's/^/  | /' | head
      return 1
    fi
  done
}
row_line_errors_tty() { line_errors tty; }
row_line_errors_libftdi() { line_errors libftdi; }

# A GetRoster reply of 65 bytes, with the chip's timer at 100 ms (at 1 ms
# no more than 25 bytes come in between two packets): a full packet, which
# waits in the URB for the timer, and a short one behind it, packed into one
# URB (both drivers' URBs have room for more): 64 and 5 bytes, status bytes
# included. A timer moment inside the reply's first 62 bytes (2.5 ms of
# 100) cuts the packet short; --verify asks for GetRoster once, so it runs
# up to three times until one packed URB is seen. Each packet's status
# bytes are stripped, the reply reads as the hub sent it.
packed_reply() {  # backend
  local backend=$1 d=$VM_ROOT/$1 bin=$NS_BUILD/netsetup k ids=""
  [ "$backend" = libftdi ] && bin=$NS_FTDI_BUILD/netsetup
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  for k in $(seq 0 30); do ids+=" $(printf '%02x%02x' $((1 + k / 15)) $((0x41 + k % 15)))"; done
  sed -i "s/^roster\$/roster$ids/" "$d/virtualhub.state"
  vm_plug "$d" --verbose --fixed-latency 100 || return 1
  local try
  for try in 1 2 3; do
    (cd "$d" && "$bin" --trace program.trace --verify > verify.out 2>&1)
    grep -q "completed with 69 bytes" "$d/device.log" && break
  done
  vm_unplug_end
  grep -q "completed with 69 bytes" "$d/device.log" || { vm_say "no URB took the full packet and the short one behind it"; return 1; }
  local sent got
  sent=$(grep -m1 -oE ' rx 3f 02( [0-9a-f]{2})+$' "$d/virtualhub.log" | sed 's/^ rx //')
  got=$(vm_receptions "$d/program.trace" | grep -m1 -E '^3f 02( [0-9a-f]{2})+$')
  vm_measure "packed reply, $backend: $(grep -m1 -o 'bulk-in URBs of [0-9]* bytes' "$d/device.log")"
  [ -n "$sent" ] || { vm_say "the hub sent no GetRoster reply of 31 DeviceIds"; return 1; }
  [ "$sent" = "$got" ] || { vm_say "GetRoster's reply as read: '${got:-nothing}', as sent: '$sent'"; return 1; }
}
row_packed_reply_tty() { packed_reply tty; }

# The chip's transmit FIFO holds 128 bytes and NAKs the host while full, so
# a long write leaves at the line's speed and waits in the driver meanwhile:
# 1024 bytes at 9600 baud (1.04 ms each), 300 ms on, at most the FIFO, a
# packet in flight and 288 bytes across can have left ftdi_sio.
row_fifo_tty() {
  vm_plug "$VM_ROOT" || return 1
  local out queued
  out=$(vm_port_tool outq "$VM_TTY" 1024 300) || { vm_say "the write failed: $out"; return 1; }
  vm_unplug_end
  vm_measure "FIFO, tty: $out; $(grep -o 'bulk-out packets NAKed [0-9]*' "$VM_ROOT/device.log")"
  queued=$(sed -n 's/^outq \([0-9-]*\) .*/\1/p' <<<"$out")
  [ "${queued:--1}" -ge 400 ] || { vm_say "the driver held ${queued:-nothing} bytes 300 ms on: the chip took them faster than its line sends"; return 1; }
}
row_packed_reply_libftdi() { packed_reply libftdi; }

ROWS=(
  cadence
  session_tty
  unplug_menu_tty unplug_menu_tty_detach unplug_sequence_tty unplug_rosteradd_tty unplug_drain_tty unplug_ctswait_tty unplug_reply_tty
  unplug_menu_libftdi unplug_sequence_libftdi unplug_rosteradd_libftdi unplug_ctswait_libftdi unplug_reply_libftdi
  libftdi_choice0 libftdi_sigint libftdi_sigterm libftdi_sighup libftdi_kill9
  latency_udev_rule latency_without_rule_root latency_without_rule_dialout
  permission_dialout permission_outside_dialout libftdi_plugdev_user libftdi_user_outside_plugdev
  held_flock_tty held_excl_tty held_uucp_tty held_open_tty held_flock_libftdi held_excl_libftdi held_uucp_libftdi held_open_libftdi
  converters
  readback_tty readback_libftdi
  reply_timing
  line_errors_tty line_errors_libftdi packed_reply_tty packed_reply_libftdi fifo_tty
)
[ -z "${NS_DEVICE_OPTIONS:-}" ] || VM_DEVICE_OPTIONS=$NS_DEVICE_OPTIONS
vm_run_rows "${ROWS[@]}"

# --- CTS held low ------------------------------------------------------------
# The hub holds CTS low (the device's SIGUSR2) as the name of an add is
# typed, so the registration's first frame waits for it, up to its 2 s bound.
# The wait sleeps in the driver (TIOCMIWAIT on ftdi_sio's tty; libftdi asks
# the modem status once a latency period): the row reports the processor
# netsetup used over 1.5 s of the wait, as the guest's /proc counts it, and
# fails above 2 % of a vCPU on the tty. An asked end then ends the program.
cts_low() {  # backend
  local backend=$1 d=$VM_ROOT/cts-low-$1 bin=$NS_BUILD/netsetup
  [ "$backend" = libftdi ] && bin=$NS_FTDI_BUILD/netsetup
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  vm_plug "$d" || return 1
  vm_term_begin "$d"
  vm_run "$bin"
  vm_main 30 || return 1
  vm_type 2
  vm_wait_for "NEW DEVICES:" 20 || return 1
  vm_type 1
  vm_wait_for "(y/n):" || return 1
  vm_type y
  vm_wait_for "Name device:" || return 1
  kill -USR2 "$VM_DEV"
  sleep 0.5
  local pid hz t0 t1 c0 c1 pct
  pid=$(pgrep -n -x netsetup) || { vm_say "no netsetup process"; return 1; }
  hz=$(getconf CLK_TCK)
  vm_type Held
  sleep 0.2
  t0=$(date +%s.%N)
  c0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep 1.5
  t1=$(date +%s.%N)
  c1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  pct=$(awk -v a="$c0" -v b="$c1" -v s="$t0" -v e="$t1" -v hz="$hz" 'BEGIN { printf "%.1f", (b - a) / hz / (e - s) * 100 }')
  vm_measure "CTS held low, $backend: netsetup used ${pct} % of a vCPU over 1.5 s of the wait for CTS"
  kill -TERM "$pid"
  vm_wait_exit 15 || return 1
  vm_term_end
  vm_unplug_end
  if [ "$backend" = tty ] && awk -v p="$pct" 'BEGIN { exit !(p > 2) }'; then
    vm_say "the wait for CTS took more than 2 % of a vCPU"
    return 1
  fi
}
row_cts_low_tty() { cts_low tty; }
row_cts_low_libftdi() { cts_low libftdi; }
vm_run_rows cts_low_tty cts_low_libftdi

# --- The edges of the two Linux builds: a chip left without its driver, the --
# --- latency given back, one default converter ------------------------------
# A block of its own, run after the rows above.

# A libftdi run killed with -9 leaves the chip bound to no driver: the tty
# build then says so, with the bind command (no word of brltty), and that
# command brings the ttyUSB back.
row_edges_kill9_then_tty_advice() {
  local d=$VM_ROOT/hub
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  vm_plug "$d" || return 1
  local tty=$VM_TTY
  vm_term_begin "$d"
  vm_run "$NS_FTDI_BUILD/netsetup"
  vm_main 30 || return 1
  kill -KILL "$(pgrep -P "$(vm_tmux display -p -t t '#{pane_pid}')" -x netsetup)"
  vm_wait_exit || return 1
  vm_term_end
  udevadm settle -t 10
  [ ! -e "$tty" ] || { vm_say "$tty came back after kill -9"; return 1; }
  local out
  out=$(cd "$d" && "$NS_BUILD/netsetup" --set-clock 2>&1)
  vm_say "the tty build after kill -9: $(grep '^netsetup:' <<<"$out" | head -1)"
  grep -q "is on the bus, but no driver is bound to it" <<<"$out" || { vm_say "no word of the unbound chip"; return 1; }
  if grep -q brltty <<<"$out"; then vm_say "the advice sends the user to brltty"; return 1; fi
  local bind
  bind=$(grep -o 'echo [0-9.-]*:1\.0 > /sys/bus/usb/drivers/ftdi_sio/bind' <<<"$out" | head -1)
  [ -n "$bind" ] || { vm_say "no bind command in the advice"; return 1; }
  sh -c "$bind" || { vm_say "the advised command failed: $bind"; return 1; }
  udevadm settle -t 10
  local i
  for i in $(seq 50); do [ -e "$tty" ] && break; sleep 0.1; done
  [ -e "$tty" ] || { vm_say "$tty did not come back after: $bind"; return 1; }
  (cd "$d" && "$NS_BUILD/netsetup" --set-clock >/dev/null 2>&1) || { vm_say "the tty build could not use it after the bind"; return 1; }
  vm_unplug_end
}

# Without the udev rule the timer is the driver's 16; netsetup sets the
# low-latency mode for its run, and on exit the port has its 16 again.
row_edges_low_latency_given_back() {
  local d=$VM_ROOT/hub
  mkdir -p "$d"
  vm_seed_state "$d/virtualhub.state"
  mv /usr/lib/udev/rules.d/60-netsetup-tty.rules /tmp/vm/rule.off
  udevadm control --reload
  vm_plug "$d"
  local plugged=$?
  mv /tmp/vm/rule.off /usr/lib/udev/rules.d/60-netsetup-tty.rules
  udevadm control --reload
  [ $plugged = 0 ] || return 1
  local before during after
  before=$(vm_latency)
  vm_term_begin "$d"
  vm_run "$NS_BUILD/netsetup"
  vm_main 30 || return 1
  during=$(vm_latency)
  vm_type 0
  vm_wait_exit || return 1
  vm_term_end
  after=$(vm_latency)
  vm_measure "latency_timer without the rule: $before before, $during while netsetup runs, $after after it"
  [ "$during" = 1 ] || { vm_say "the timer read $during while netsetup ran"; return 1; }
  [ "$after" = "$before" ] || { vm_say "the timer stayed at $after after the run, not $before"; return 1; }
  vm_unplug_end
}

# Two FT232Rs: both builds take the one in the first USB socket, whatever
# order libusb lists them in, and --list-ports of each marks that one.
row_edges_one_default_for_both_builds() {
  local d=$VM_ROOT/first e=$VM_ROOT/second
  mkdir -p "$d" "$e"
  vm_seed_state "$d/virtualhub.state"
  vm_seed_state "$e/virtualhub.state"
  vm_plug "$d" --serial NSVM0001 || return 1
  local first=$VM_TTY
  vm_plug "$e" --serial NSVM0002 || return 1
  vm_say "sockets: $(for t in /sys/bus/usb-serial/devices/*; do printf '%s ' "$(basename "$t")=$(basename "$(dirname "$(dirname "$(readlink -f "$t")")")")"; done)"
  "$NS_BUILD/netsetup" --list-ports | grep '(default)' | sed 's/^/  tty list-ports: /'
  "$NS_FTDI_BUILD/netsetup" --list-ports | grep '(default)' | sed 's/^/  libftdi list-ports: /'
  "$NS_BUILD/netsetup" --list-ports | grep -qx "$first (default)" || { vm_say "the tty build's default is not $first"; return 1; }
  "$NS_FTDI_BUILD/netsetup" --list-ports | grep -q ':NSVM0001 (default)$' ||
    { vm_say "the libftdi build's default is not the first FT232R"; return 1; }
  local bin at
  for bin in "$NS_BUILD/netsetup" "$NS_FTDI_BUILD/netsetup"; do
    at=$(date +%s)
    (cd "$VM_ROOT" && "$bin" --set-clock >/dev/null 2>&1) || { vm_say "$bin --set-clock failed"; return 1; }
    udevadm settle -t 10
    [ "$(grep -c ' tx 02 11 13 24$' "$d/virtualhub.log")" -ge 1 ] || { vm_say "$bin did not reach the first FT232R"; return 1; }
    if grep -q ' tx 02 11 13 24$' "$e/virtualhub.log"; then vm_say "$bin took the second FT232R"; return 1; fi
  done
  # Both set the clock of the first one: twice.
  [ "$(grep -c ' tx 02 11 13 24$' "$d/virtualhub.log")" -ge 2 ] || { vm_say "the first FT232R's clock was not set by both builds"; return 1; }
  vm_unplug_end
}

vm_run_rows edges_kill9_then_tty_advice edges_low_latency_given_back edges_one_default_for_both_builds
