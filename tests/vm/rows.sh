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

# --- A whole session: the same keys as netsetup-demo, the same frames ---------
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
  vm_run "$NS_BUILD/netsetup --trace $r/netsetup.trace"
  session_keys "$r/virtualhub.log" || return 1
  vm_run "$NS_BUILD/netsetup"
  vm_wait_for "LIST OF DEVICES:" 30 || return 1
  vm_type 0
  vm_wait_exit || return 1
  vm_term_end
  vm_unplug_end
  vm_same_frames "$d/virtualhub.log" "$r/virtualhub.log" || return 1
  cmp -s "$d/config.xex" "$r/config.xex" || { vm_say "config.xex differs from the demo's"; return 1; }
  cmp -s "$d/scenario.xex" "$r/scenario.xex" || { vm_say "scenario.xex differs from the demo's"; return 1; }
  vm_reply_timing "$r/netsetup.trace" 1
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
  case $moment in
    sequence) plugargs+=(--unplug-after-frame 4) ;;   # after AssignId's frame of an add
    ctswait) plugargs+=(--cts-low-after-frame 2) ;;   # CTS low before the add's first sequence
    reply) plugargs+=(--unplug-in-reply 3) ;;         # while Discover's answer is on the line
  esac
  vm_plug "$d" "${plugargs[@]}" || return 1
  vm_term_begin "$d"
  vm_run "strace -f -tt -e trace=openat,read,write,ioctl,close -o $d/strace $bin"
  vm_wait_for "LIST OF DEVICES:" 30 || return 1
  local cut=$SECONDS
  case $moment in
    menu) kill -USR1 "$VM_DEV" ;;
    sequence|reply)
      vm_type 2
      vm_wait_for "NEW DEVICES:" 20 || return 1
      vm_type 1
      vm_wait_for "(y/n):" || return 1
      vm_type y
      vm_wait_for "Name device:" || return 1
      cut=$SECONDS
      vm_type Cut
      ;;
    ctswait)
      vm_type 2
      sleep 3
      kill -USR1 "$VM_DEV"
      cut=$SECONDS
      ;;
  esac
  vm_wait_for "netsetup: the converter was disconnected" 15 || return 1
  vm_wait_exit || return 1
  local took=$((SECONDS - cut))
  vm_term_end
  wait "$VM_DEV" 2>/dev/null
  vm_wait_gone "$VM_TTY" || return 1
  vm_measure "unplug $moment, $backend, $how: ended ${took} s after the cut; first failing call: $(vm_first_error "$d/strace")"
  vm_files_whole "$d" || return 1
  # Plugged in again: the program starts, and whatever the cut left pending
  # goes out; the Roster and config.xex then agree.
  vm_plug "$d" || return 1
  vm_term_begin "$d"
  vm_run "$bin"
  vm_wait_for "LIST OF DEVICES:" 30 || return 1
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
row_unplug_ctswait_tty() { unplug_at ctswait tty close; }
row_unplug_reply_tty() { unplug_at reply tty close; }
row_unplug_menu_libftdi() { unplug_at menu libftdi close; }
row_unplug_sequence_libftdi() { unplug_at sequence libftdi detach; }
row_unplug_ctswait_libftdi() { unplug_at ctswait libftdi close; }
row_unplug_reply_libftdi() { unplug_at reply libftdi close; }

ROWS=(
  cadence
  session_tty
  unplug_menu_tty unplug_menu_tty_detach unplug_sequence_tty unplug_ctswait_tty unplug_reply_tty
  unplug_menu_libftdi unplug_sequence_libftdi unplug_ctswait_libftdi unplug_reply_libftdi
)
vm_run_rows "${ROWS[@]}"
