# netsetup-demo walked end to end in a fresh folder: every main-menu choice, seven devices added,
# each editor saved, two scenarios made and one deleted, the clock set, a device deleted, exit, restart;
# after each flow the pane, config.xex, scenario.xex and the hub's trace are checked against each other.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8  # columns count characters: raw bytes show as code-page glyphs

LOG=$TS_DIR/virtualhub.log
NBSP=$(printf '\xc2\xa0') # how the code page shows 0xFF
MAIN=$TS_MAIN_LAST

text_hex() { printf %s "$1" | od -An -v -tx1 | tr -d ' \n'; }
ffs() { local i s=; for ((i = 0; i < $1; i++)); do s+=ff; done; printf %s "$s"; }

# One frame as the trace writes it: length byte, payload, additive checksum.
frame() {  # payload hex
  local p=$1 sum=0 i out
  out=$(printf %02x $((${#p} / 2)))
  for ((i = 0; i < ${#p}; i += 2)); do
    out+=" ${p:i:2}"
    sum=$(((sum + 16#${p:i:2}) & 255))
  done
  printf '%s %02x' "$out" "$sum"
}

# The frames the program wrote since the last mark must be exactly these.
mark() { MARK=$(wc -l < "$LOG"); }
tx_since() { tail -n +$((MARK + 1)) "$LOG" | sed -n 's/^[0-9.]* tx //p'; }
expect_tx() {  # what, payload hex...
  local what=$1 want="" p got
  shift
  for p; do want+="$(frame "$p")"$'\n'; done
  got=$(tx_since)
  [ "$got" = "${want%$'\n'}" ] || ts_fail "$what: frames on the wire were
$got
expected
${want%$'\n'}"
}
wait_trace() {  # pattern: waits until a trace line since the mark matches it
  local i=0
  until tail -n +$((MARK + 1)) "$LOG" | grep -qE -- "$1"; do
    i=$((i + 1)); [ $i -gt 100 ] && ts_fail "nothing like '$1' in the trace"
    sleep 0.05
  done
}
wait_frame() { wait_trace " $1 $(frame "$2")\$"; }  # tx|rx, payload hex
wait_tx() { wait_frame tx "$1"; }

# config.xex as one hex string, compared with the records the walk expects.
expect_config() {  # what
  local what=$1 want got i
  want=$(printf %s "${RECORDS[@]}")
  got=$(ts_file_hex "$TS_DIR/config.xex")
  if [ "$got" != "$want" ]; then
    for ((i = 0; i < ${#want} || i < ${#got}; i += 2)); do [ "${got:i:2}" = "${want:i:2}" ] || break; done
    ts_fail "$what: config.xex differs from offset $((i / 2)) of $((${#got} / 2)) bytes
is     $got
wanted $want"
  fi
}
expect_scenarios() {  # what, hex
  [ "$(ts_file_hex "$TS_DIR/scenario.xex")" = "$2" ] || ts_fail "$1: scenario.xex is $(ts_file_hex "$TS_DIR/scenario.xex"), wanted $2"
}

# Where the typing goes: the terminal's cursor, once the program has put it.
expect_cursor() {  # column row
  local i=0
  until [ "$(ts_tmux display-message -p -t t '#{cursor_x} #{cursor_y}')" = "$1 $2" ]; do
    i=$((i + 1))
    [ $i -gt 40 ] && ts_fail "cursor at $(ts_tmux display-message -p -t t '#{cursor_x},#{cursor_y}'), expected $1,$2"
    sleep 0.05
  done
}

# The clock at column 50 of the main screen comes to show the hub's last
# ReadClock answer.
expect_clock_as_read() {
  local reply b shown i=0
  while :; do
    reply=$(grep -E ' rx 09 01 ' "$LOG" | tail -1)
    read -r -a b <<< "${reply#* rx 09 01 }"
    shown=$(ts_screen | sed -n 1p | cut -c51-67)
    [ "$shown" = "${b[4]}.${b[5]}.${b[6]} ${b[2]}:${b[1]}:${b[0]}" ] && break
    i=$((i + 1))
    [ $i -gt 40 ] && ts_fail "clock shows '$shown', the hub answered ${reply#* rx }"
    sleep 0.05
  done
}

# --- Start in an empty folder --------------------------------------------------
ts_begin 80 25  # the smallest terminal the screens are drawn for
ts_run "$BUILD/netsetup-demo"
ts_wait_for "$MAIN"
[ "$(ts_title)" = "Quorvane" ] || ts_fail "title is '$(ts_title)'"
ts_expect_main_menu
ts_expect_at 10 0 "G:"
ts_expect_at 18 0 "SCENARIO:"
expect_cursor 8 0
expect_clock_as_read
# Both files created empty; with nothing to push only the clock and the Roster
# were asked for.
[ -f "$TS_DIR/config.xex" ] && [ ! -s "$TS_DIR/config.xex" ] || ts_fail "config.xex is not a new empty file"
[ -f "$TS_DIR/scenario.xex" ] && [ ! -s "$TS_DIR/scenario.xex" ] || ts_fail "scenario.xex is not a new empty file"
MARK=0
expect_tx "start-up" 1112 1114

# --- Main menu: an empty line, a line starting with a blank, an unknown choice
# redraw and send nothing; "1" fetches the Roster once.
mark
ts_type ""
ts_type " 2"
ts_type "9"
ts_type "1"
wait_tx 1114
ts_wait_for "$MAIN"
ts_expect_no_screen "NEW DEVICES:"
expect_tx "empty line, ' 2', '9', then 1" 1114

# --- Add one device of every DeviceType ----------------------------------------
# Discovery answers in type order; the k-th device gets DeviceId k, then the
# type byte of its address (count raised by one, Roster searched for clashes).
KINDS=("" "ControlBlock & Interface" "ControlBlock" "RemoteSocket & termosensor" "RemoteSocket"
  "RemoteSocket" "Termosensor" "Termosensor")
LENGTHS=(0 54 40 25 11 11 24 24)
NAMES=("" Hall Door Boiler Lamp1234 KitchenSocket Küche Garden)
# What the main screen shows of each: number, the DeviceId glyphs, the name.
SHOWN=("" "1. ☺◄Hall" "2. ☻!Door" "3. ♥1Boiler" "4. ♦ALamp1234" "5. ♣QKitchenS" "6. ♠aKüche" "7. •qGarden")
RECORDS=()
discover=(1115 0488001115 1116)

for t in 1 2 3 4 5 6 7; do
  mark
  # Only the first character of the command counts.
  if [ $t = 2 ]; then ts_type "2 more"; else ts_type "2"; fi
  ts_wait_for "NEW DEVICES:"
  ts_wait_for "1. ${KINDS[t]} 1"
  ts_expect_at 0 0 "COMMAND:"
  ts_expect_at 1 0 "0. Exit"
  ts_expect_at 3 0 "NEW DEVICES:"
  ts_expect_at 4 0 "1. ${KINDS[t]} 1"
  expect_cursor 8 0
  ts_type "1"
  ts_wait_for "Add device N1 to system? (y/n):"
  ts_expect_at 0 0 "Add device N1 to system? (y/n):"
  passes=1
  if [ $t = 3 ]; then
    # "n" searches again: the same device answers once more.
    ts_type "n"
    ts_wait_for "NEW DEVICES:"
    ts_wait_for "1. ${KINDS[t]} 1"
    ts_type "1"
    ts_wait_for "Add device N1 to system? (y/n):"
    passes=2
  fi
  if [ $t = 4 ]; then ts_type "Y"; else ts_type "y"; fi
  ts_wait_for "Name device:"
  ts_expect_at 1 0 "Name device:"
  expect_cursor 13 1
  if [ $t = 7 ]; then
    # A slip mended with Backspace: the program gets the mended line.
    ts_tmux send-keys -t t -l "Gardx"
    ts_keys BSpace
    ts_type "en"
  else
    ts_type "${NAMES[t]}"
  fi
  ts_wait_for "$MAIN"
  ts_wait_for "${SHOWN[t]}"
  ts_expect_at $((9 + t)) 0 "${SHOWN[t]}"

  id=$(printf '%02x%x1' $t $t)
  name=$(text_hex "${NAMES[t]:0:8}")
  if [ $t = 6 ]; then name=4b81636865; fi # typed UTF-8 is kept as code page 437: ü is 0x81
  name+=$(ts_zeros $((8 - ${#name} / 2)))
  image=$id$name$(ts_zeros $((LENGTHS[t] - 10)))
  RECORDS+=("${image}00")
  expect_config "after adding ${NAMES[t]}"
  sent=()
  for ((p = 0; p < passes; p++)); do sent+=("${discover[@]}"); done
  # AssignId, the device read back at its new DeviceId, then RosterAdd.
  expect_tx "adding ${NAMES[t]}" "${sent[@]}" \
    1115 "$(printf %02x $((LENGTHS[t] + 4)))88${t}11116$image" 1115 "04${id}1118" 1116 1117 "$id"
  # The Discover answer the dialog showed is the device's factory address.
  wait_frame rx "010188${t}1"
done
# All seven listed, the count byte 7 behind "G:", the scenario heading kept.
for t in 1 2 3 4 5 6 7; do ts_expect_at $((9 + t)) 0 "${SHOWN[t]}"; done
ts_expect_at 17 0 "G:•"
ts_expect_at 18 0 "SCENARIO:"

# An eighth search: nobody answers, the notice stays, and 0 leaves.
mark
ts_type "2"
wait_tx 1116
ts_wait_for "NEW DEVICES:"
ts_expect_at 4 0 "No new devices"
ts_type "0"
ts_wait_for "$MAIN"
expect_tx "searching with every device added" "${discover[@]}"

# --- List: "1" asks the hub, which now holds all seven in the order added ----
mark
ts_type "1"
wait_tx 1114
ts_wait_for "$MAIN"
expect_tx "list" 1114
wait_frame rx 020111022103310441055106610771 # the seven, in the order added
for t in 1 2 3 4 5 6 7; do ts_expect_at $((9 + t)) 0 "${SHOWN[t]}"; done
ts_expect_at 17 0 "G:•"

# --- Scenarios: two made, the first deleted ----------------------------------
# Controlled devices are types 3 to 5, numbered from 2: Boiler 2, Lamp1234 3,
# KitchenS 4.
add_step() {  # device number, socket choice
  ts_type "1"
  ts_wait_for "Select device:"
  expect_cursor 14 0
  ts_type "$1"
  ts_wait_for "9. Disable socket 5"
  expect_cursor 9 0
  ts_type "$2"
  ts_wait_for "3. Exit without saving"
}
morning=0102$(text_hex "Morning!")04411120fe0551112020 # 8-character name: nothing to fill
evening=0201$(text_hex "Evening ")0331112001          # first 8 of "Evening lights"

mark
ts_type "5"
ts_wait_for "1. Make new scenario"
ts_expect_at 0 0 "COMMAND:"
ts_expect_at 1 0 "0. Exit"
ts_expect_at 3 0 "2. Delete scenario"
ts_expect_at 15 0 "SCENARIO:"
expect_cursor 8 0
ts_type "1"
ts_wait_for "Enter name of scenario (8 symbols):"
expect_cursor 36 0
ts_type "Morning!"
ts_wait_for "1. Add action to scenario"
ts_expect_at 2 0 "1. Add action to scenario"
ts_expect_at 3 0 "2. Save & Exit"
ts_expect_at 4 0 "3. Exit without saving"
ts_type "1"
ts_wait_for "Select device:"
ts_expect_at 1 0 "0. Exit"
ts_expect_at 5 0 "List of controlled devices:"
ts_expect_at 6 0 "2. ♥1Boiler"
ts_expect_at 7 0 "3. ♦ALamp1234"
ts_expect_at 8 0 "4. ♣QKitchenS"
ts_expect_at 9 0 "G:•"
ts_type "0"
ts_wait_for "3. Exit without saving"
add_step 3 0
add_step 4 9
# The record so far: number, count, name, steps (0x20 shows as a blank).
ts_expect_at 6 0 "☺☻Morning!♦A◄ ■♣Q◄"
ts_type "2"
ts_wait_for "1. Make new scenario"
ts_wait_for "1. ☺☻Morning!"
ts_expect_at 16 0 "1. ☺☻Morning!♦A◄ ■♣Q◄"
expect_scenarios "first scenario" "00$morning"
expect_tx "saving the first scenario" 1120 "$morning" 00

mark
ts_type "1"
ts_wait_for "Enter name of scenario (8 symbols):"
ts_type "Evening lights"
ts_wait_for "1. Add action to scenario"
add_step 2 1
ts_type "2"
ts_wait_for "2. ☻☺Evening ♥1◄ ☺"
ts_expect_at 16 0 "1. ☺☻Morning!"
ts_expect_at 17 0 "2. ☻☺Evening ♥1◄ ☺"
expect_scenarios "second scenario" "00$morning$evening"
# The whole set goes to the hub again, both records in one data frame.
expect_tx "saving the second scenario" 1120 "$morning$evening" 00

mark
ts_type "2"
ts_wait_for "Select scenario for deleting:"
ts_expect_at 1 0 "0. Exit"
ts_expect_at 15 0 "SCENARIO:"
ts_expect_at 16 0 "1. ☺☻Morning!"
ts_expect_at 17 0 "2. ☻☺Evening"
expect_cursor 32 0
ts_type "3"  # no such scenario: asked again
ts_type "1"
ts_wait_for "1. Make new scenario"
ts_wait_gone "Morning!"
ts_expect_at 16 0 "1. ☻☺Evening ♥1◄ ☺"
expect_scenarios "after the delete" "00$evening"
expect_tx "deleting the first scenario" 1120 "$evening" 00
ts_type "0"
ts_wait_for "$MAIN"
ts_expect_at 19 0 "1. ☻☺Evening ♥1◄ ☺"
grep -qx "scenarios $evening" "$TS_DIR/virtualhub.state" || ts_fail "the hub does not hold the remaining scenario"

# --- Editors --------------------------------------------------------------------
open_editor() {  # Roster position, text of the editor's menu
  ts_type "$1"
  ts_wait_for "$2"
}
read_settings() { printf '1115 04%s1118 1116' "$1"; }
# After a save the push fetches the Roster and sends the one pending record.
saved_tx() {  # what, DeviceId, image
  local image=$3
  # The device is read back behind the write: the record is in sync only
  # once the device holds it.
  # shellcheck disable=SC2046
  expect_tx "$1" $(read_settings "$2") 1114 1115 \
    "$(printf %02x $((${#image} / 2 + 2)))${2}1119${image:4}" $(read_settings "$2")
}

mark
ts_type "4"
ts_wait_for "Select number of device for editing:"
ts_expect_at 1 0 "0. Exit"
ts_expect_at 5 0 "LIST OF DEVICES:"
for t in 1 2 3 4 5 6 7; do ts_expect_at $((5 + t)) 0 "${SHOWN[t]}"; done
ts_expect_at 13 0 "G:•"
expect_cursor 38 0
ts_type "8"  # beyond the Roster: asked again, nothing sent
ts_type "0"
ts_wait_for "$MAIN"
expect_tx "edit, 8, 0" # no frame at all

# ControlBlock & Interface (position 1): name, button 1 aimed at socket 5 of
# Lamp1234, the up slot running the scenario listed as 5 (its number is 2),
# UpLimit 30.
mark
ts_type "4"
ts_wait_for "Select number of device for editing:"
open_editor 1 "3. Edit controlling devices"
ts_expect_at 7 0 "ControlBlockInterface:"
ts_expect_at 8 0 "ID: ☺◄"
ts_expect_at 9 0 "Name:Hall"
ts_expect_at 10 0 "Actual Temperature: 21"
expect_cursor 8 0
ts_type "2"
expect_cursor 5 9
ts_type "Hallway"
ts_wait_for "Name:Hallway"
ts_type "3"
ts_wait_for "Select button to change controlling ID"
ts_expect_at 7 0 "1. Socket1 ID:   status:  action:"
ts_expect_at 12 0 "Termosensor:"
ts_expect_at 13 0 "Actual Temperature: 21"
ts_expect_at 14 0 "6. UpLimit:   7. UpID:    UpAction:"
ts_expect_at 15 0 "8. LowLimit:   9. LowID:    LowAction:"
ts_type "1"
ts_wait_for "1. Delete controlling device"
ts_expect_at 5 0 "List of controlled devices:"
ts_expect_at 6 0 "2. ♥1Boiler"
ts_expect_at 8 0 "4. ♣QKitchenS"
ts_expect_at 12 0 "SCENARIO:"
ts_expect_at 13 0 "5. ☻☺Evening"
expect_cursor 9 0
ts_type "3"
ts_wait_for "4. Enable socket 5"
ts_type "4"
ts_wait_for "1. Socket1 ID:♦A"
ts_expect_at 7 0 "1. Socket1 ID:♦A status:  action:◄ ▀"
ts_type "7"
ts_wait_for "1. Delete controlling device"
ts_type "5"
ts_wait_for "Select button to change controlling ID"
ts_type "6"
expect_cursor 11 14
ts_type "30"
ts_wait_for "6. UpLimit: ▲ 7. UpID: ☺☺ UpAction: ◄!☻"
ts_type "0"
ts_wait_for "0. SaveExit"
ts_type "0"
ts_wait_for "Select number of device for editing:"
hall=0111$(text_hex Hallway)00 # name, one 0x00 filler
hall+=0004411120df$(ts_zeros 24)   # button 1, buttons 2 to 5
hall+=1e01011121020000000000003231 # up slot, low slot, the reading "21"
RECORDS[0]=${hall}00
expect_config "after saving the ControlBlock & Interface"
saved_tx "saving the ControlBlock & Interface" 0111 "$hall"

# ControlBlock (position 2): name, button 5 aimed at Boiler. Its Actions are
# set to SwitchSockets 0x01 on entry.
mark
open_editor 2 "3. Edit controlling devices"
ts_expect_at 7 0 "ControlBlock:"
ts_expect_at 8 0 "ID: ☻!"
ts_expect_at 9 0 "Name:Door"
ts_type "2x"  # only the first character counts
ts_type "Front"
ts_wait_for "Name:Front"
ts_type "3"
ts_wait_for "Select button to change controlling ID"
ts_expect_at 7 0 "1. Socket1 ID:   status:  action:◄ ☺"
ts_type "5"
ts_wait_for "1. Delete controlling device"
ts_expect_at 6 0 "2. ♥1Boiler"
ts_type "2"
ts_wait_for "5. Socket5 ID:♥1"
ts_expect_at 11 0 "5. Socket5 ID:♥1 status:  action:◄ ☺"
ts_type "0"
ts_wait_for "0. SaveExit"
ts_type "0"
ts_wait_for "Select number of device for editing:"
door=0221$(text_hex Front)000000
for b in 1 2 3 4; do door+=000000112001; done
door+=000331112001
RECORDS[1]=${door}00
expect_config "after saving the ControlBlock"
saved_tx "saving the ControlBlock" 0221 "$door"

# RemoteSocket (position 5, DeviceType 5): name and status 66 ("B").
mark
open_editor 5 "3. Edite status"
ts_expect_at 6 0 "RadioSocket:"
ts_expect_at 7 0 "ID: ♣Q"
ts_expect_at 8 0 "Name:  KitchenS"
ts_type "2"
expect_cursor 7 8
ts_expect_at 8 0 "Name:" # the old name blanked
ts_expect_no_screen "KitchenS"
ts_type "Fan"
ts_wait_for "Name:  Fan"
ts_type "3"
ts_type "66"
ts_wait_for "Status: B"
ts_expect_at 8 0 "Name:  Fan$NBSP$NBSP$NBSP$NBSP$NBSP" # 0xFF fillers
ts_type "0"
ts_wait_for "Select number of device for editing:"
fan=0551$(text_hex Fan)$(ffs 5)42
RECORDS[4]=${fan}00
expect_config "after saving the RemoteSocket"
saved_tx "saving the RemoteSocket" 0551 "$fan"

# Termosensor (position 7, DeviceType 7): name, UpLimit 28, UpID Lamp1234,
# LowLimit 5, LowID none; its Actions are preset on entry.
mark
open_editor 7 "8. Edit LowAction"
ts_expect_at 13 0 "Termosensor:"
ts_expect_at 14 0 "ID: •q"
ts_expect_at 15 0 "Name:  Garden"
ts_expect_at 16 0 "Actual Temperature: 23"
ts_type "2"
ts_type "Pond"
ts_wait_for "Name:  Pond"
ts_type "3"
expect_cursor 8 17
ts_type "28"
ts_wait_for "UpLimit: ∟"
ts_type "4"
ts_wait_for "1. Delete controlling device"
ts_type "3"
ts_wait_for "UpID: ♦A"
ts_type "6"
ts_type "5"
ts_wait_for "LowLimit: ♣"
ts_type "7"
ts_wait_for "1. Delete controlling device"
ts_type "1"
ts_wait_for "8. Edit LowAction"
ts_expect_at 17 0 "UpLimit: ∟ UpID: ♦A UpAction: ◄ ☺"
ts_expect_at 18 0 "LowLimit: ♣ LowID:    LowAction: ◄ ■"
ts_type "00"  # 0 saves also when typed as two digits
ts_wait_for "Select number of device for editing:"
pond=0771$(text_hex Pond)$(ffs 4)1c04411120010500001120fe3233
RECORDS[6]=${pond}00
expect_config "after saving the Termosensor"
saved_tx "saving the Termosensor" 0771 "$pond"

# Boiler (DeviceType 3) has no editor: fetched, then the selection again.
# Lamp1234 renamed, then left without saving: nothing written, nothing sent.
mark
ts_type "3"
wait_tx 1116
ts_wait_for "Select number of device for editing:"
open_editor 4 "3. Edite status"
ts_expect_at 8 0 "Name:  Lamp1234"
ts_type "2"
ts_type "Nope"
ts_wait_for "Name:  Nope"
ts_type "1"
ts_wait_for "Select number of device for editing:"
ts_expect_at 9 0 "4. ♦ALamp1234"
# shellcheck disable=SC2046
expect_tx "Boiler, and Lamp1234 left unsaved" $(read_settings 0331) $(read_settings 0441)
expect_config "after leaving Lamp1234 unsaved"
ts_type "0"
ts_wait_for "$MAIN"
ts_expect_at 10 0 "1. ☺◄Hallway"
ts_expect_at 11 0 "2. ☻!Front"
ts_expect_at 14 0 "5. ♣QFan"
ts_expect_at 16 0 "7. •qPond"

# --- Clock: set from the PC, then read back and shown -------------------------
pc_clock() { env -i date '+%S %M %H %w %d %m %y'; }
before=$(pc_clock)
eighth=$(grep -E ' rx 09 01 ' "$LOG" | tail -1 | awk '{ print $12 }')
mark
ts_type "6"
wait_trace ' rx 09 01 '  # the clock read back
after=$(pc_clock)
clock_frame=$(tx_since | sed -n 2p)
[ "$(tx_since | sed -n 1p)" = "$(frame 1113)" ] || ts_fail "clock: first frame is not SetClock"
[ "$(tx_since | sed -n 3p)" = "$(frame 1112)" ] || ts_fail "clock: not read back after setting"
[ "$(tx_since | wc -l)" = 3 ] || ts_fail "clock: frames $(tx_since | tr '\n' '|')"
read -r -a c <<< "$clock_frame"
[ "${c[0]}" = 08 ] || ts_fail "clock frame '$clock_frame'"
# Date and weekday as the PC has them (before or after the key, should the
# minute turn), and the eighth byte sent back as the hub last gave it.
for pc in "$before" "$after"; do
  read -r -a p <<< "$pc"
  [ "${c[3]}:${c[2]}" = "${p[2]}:${p[1]}" ] && [ "${c[4]}" = "0${p[3]}" ] &&
    [ "${c[5]}.${c[6]}.${c[7]}" = "${p[4]}.${p[5]}.${p[6]}" ] && ok=1
done
[ "${ok:-}" = 1 ] || ts_fail "clock frame '$clock_frame' is not the PC time ($before / $after)"
[ "${c[8]}" = "$eighth" ] || ts_fail "clock frame's eighth byte ${c[8]}, the hub gave $eighth"
expect_clock_as_read

# --- Delete Boiler (position 3): the records behind it move forward -----------
mark
ts_type "3"
ts_wait_for "Select number of device for deleting:"
ts_expect_at 1 0 "0. Exit"
ts_expect_at 5 0 "LIST OF DEVICES:"
ts_expect_at 8 0 "3. ♥1Boiler"
ts_type "8"  # beyond the Roster: asked again, nothing sent
ts_type "3"
ts_wait_for "$MAIN"
ts_wait_gone "Boiler"
RECORDS=("${RECORDS[0]}" "${RECORDS[1]}" "${RECORDS[@]:3}")
expect_config "after deleting Boiler"
# shellcheck disable=SC2046
expect_tx "deleting Boiler: it answers, then Forget" $(read_settings 0331) 1115 0403311117 1118 0331 1114
wait_frame rx 02011102210441055106610771 # the Roster without Boiler
ts_expect_at 10 0 "1. ☺◄Hallway"
ts_expect_at 11 0 "2. ☻!Front"
ts_expect_at 12 0 "3. ♦ALamp1234"
ts_expect_at 13 0 "4. ♣QFan"
ts_expect_at 15 0 "6. •qPond"
ts_expect_at 16 0 "G:♠"

# --- Exit -----------------------------------------------------------------------
mark
ts_type "0"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status"
ts_wait_for 'shell$'
expect_tx "exit" # no frame
expect_config "after exit"
expect_scenarios "after exit" "00$evening"
# The virtual network kept what was sent: the Roster without Boiler, every
# registered device holding its record's image, Boiler back to its factory state.
state=$TS_DIR/virtualhub.state
grep -qx "roster 0111 0221 0441 0551 0661 0771" "$state" || ts_fail "hub Roster: $(grep '^roster' "$state")"
for r in "${RECORDS[@]}"; do
  grep -qE "^device ${r:0:4} [0-9] 1 1 ${r:0:${#r}-2}$" "$state" || ts_fail "device ${r:0:4} does not hold its record"
done
grep -qx "device 8831 3 1 0 8831$(ts_zeros 23)" "$state" || ts_fail "Boiler was not forgotten"

# --- The next day: the same folder again -------------------------------------
# Nothing is pending, so the start-up pushes only ask for the Roster; the
# network, the records and the scenario are all still there.
mark
ts_run "$BUILD/netsetup-demo"
ts_wait_for "$MAIN"
ts_wait_for "G:♠"
ts_expect_at 10 0 "1. ☺◄Hallway"
ts_expect_at 15 0 "6. •qPond"
ts_expect_at 19 0 "1. ☻☺Evening ♥1◄ ☺"
expect_tx "second start" 1114 1112 1114
ts_type "0"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "exit status of the second run"
expect_config "after the second run"
expect_scenarios "after the second run" "00$evening"
ts_pass
