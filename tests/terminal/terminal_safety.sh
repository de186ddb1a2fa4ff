# Device-supplied bytes never drive the terminal: netsetup-demo started on a
# network whose DeviceIds, names, settings and scenario names hold escape
# sequences, 8-bit C1 bytes and stray UTF-8 lead bytes shows them as code-page
# glyphs in their cells; the title, the clipboard and every line stay put.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8  # columns count characters: raw bytes show as code-page glyphs

hex_to_file() { printf "$(printf %s "$1" | sed 's/../\\x&/g')" > "$2"; }  # hex, file

# RemoteSocket 1b41: clear screen and cursor home in its name, CSI as 0x9B,
# status 0x9D (OSC as 8-bit C1).
SOCKET=1b41''1b5b324a1b5b489b''9d
# Termosensor 9b61: an OSC 0 title in its name; UpLimit ESC, UpID 9b 9d,
# LowLimit and LowID the UTF-8 lead bytes c3 e2 and an ESC; temperature 00 00.
SENSOR=9b61''1b5d303b70776e07''1b9b9d112001''c3e21b1120fe''0000
# RemoteSocket 9d51: a cursor move to row 10, column 10 in its name; status e2.
MOVER=9d51''1b5b31303b313048''e2
hex_to_file "${SOCKET}00${SENSOR}00${MOVER}00" "$TS_DIR/config.xex"

# Two scenarios: an OSC 52 clipboard write across the first one's name and
# step; the second's name an 8-bit CSI 2J and an 8-bit OSC ended by BEL.
SCENE1=0101''1b5d35323b633b61''476b112007
SCENE2=0201''9b324a9d303b7807''9d5111''20e2
hex_to_file "00${SCENE1}${SCENE2}" "$TS_DIR/scenario.xex"

# The three devices registered and in the hub's Roster, the others unregistered;
# the eighth clock byte an ESC, which the clock display never shows.
cat > "$TS_DIR/virtualhub.state" <<STATE
virtualhub-state 1
roster 1b41 9b61 9d51
clock-offset 0
clock-eighth 1b
device 1b41 4 1 1 ${SOCKET}
device 9b61 6 1 1 ${SENSOR}
device 9d51 5 1 1 ${MOVER}
device 8811 1 1 0 881100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
device 8821 2 1 0 88210000000000000000000000000000000000000000000000000000000000000000000000000000
device 8831 3 1 0 88310000000000000000000000000000000000000000000000
device 8871 7 1 0 887100000000000000000000000000000000000000000000
scenarios -
STATE
CONFIG_BEFORE=$(ts_file_hex "$TS_DIR/config.xex")
SCENARIOS_BEFORE=$(ts_file_hex "$TS_DIR/scenario.xex")

LOG="$TS_DIR/virtualhub.log"
mark() { MARK=$(wc -l < "$LOG"); }
wait_log() {  # pattern: a trace line since the mark matches it
  local i=0
  until tail -n +$((MARK + 1)) "$LOG" | grep -qE -- "$1"; do
    i=$((i + 1))
    [ "$i" -gt 300 ] && ts_fail "the trace never showed: $1"
    sleep 0.05
  done
  sleep 0.2  # the redraw that follows the reply
}

MAIN=$TS_MAIN_LAST
CLOCK='^[0-9]{2}\.[0-9]{2}\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'

expect_untouched_terminal() {  # where
  [ "$(ts_title)" = "Quorvane" ] || ts_fail "$1: title is '$(ts_title)'"
  # With set-clipboard on, an OSC 52 that got through would leave a buffer.
  [ -z "$(ts_tmux list-buffers 2>/dev/null)" ] || ts_fail "$1: the clipboard was written: $(ts_tmux list-buffers)"
}

expect_main_screen() {  # where
  local clock
  ts_expect_main_menu
  # Each entry line: number, ". ", the whole image as glyphs; NUL as blank.
  ts_expect_at 10 0 "1. ←A←[2J←[H¢¥"
  ts_expect_at 11 0 "2. ¢a←]0;pwn•←¢¥◄ ☺├Γ←◄ ■"
  ts_expect_at 12 0 "3. ¥Q←[10;10HΓ"
  ts_expect_at 13 0 "G:♥"
  ts_expect_at 18 0 "SCENARIO:"
  ts_expect_at 19 0 "1. ☺☺←]52;c;aGk◄ •"
  ts_expect_at 20 0 "2. ☻☺¢2J¥0;x•¥Q◄ Γ"
  clock=$(ts_screen | sed -n 1p)
  clock=${clock:50:17}
  [[ $clock =~ $CLOCK ]] || ts_fail "$1: clock at row 0 column 50 reads '$clock'"
  expect_untouched_terminal "$1"
}

ts_begin 100 32
ts_tmux set-option -s set-clipboard on
ts_run "$BUILD/netsetup-demo"
ts_wait_for "$MAIN"
ts_wait_for "G:♥"
expect_main_screen "start"

# "1" fetches the Roster again and "6" sets the clock (the ESC byte goes back
# to the hub and comes back on the read); both redraw the same screen.
mark
ts_type "1"
wait_log " rx [0-9a-f]{2} 02 "
expect_main_screen "after 1"
mark
ts_type "6"
wait_log " tx 02 11 13 24"
wait_log " rx 09 01 "
expect_main_screen "after 6"
grep -q '^clock-eighth 1b$' "$TS_DIR/virtualhub.state" || ts_fail "the eighth clock byte did not go back as read"

# The edit dialog: the selection list, then each editor's raw fields.
ts_type "4"
ts_wait_for "Select number of device for editing:"
ts_expect_at 5 0 "LIST OF DEVICES:"
ts_expect_at 6 0 "1. ←A←[2J←[H¢¥"
ts_expect_at 7 0 "2. ¢a←]0;pwn•←¢¥◄ ☺├Γ←◄ ■"
ts_expect_at 8 0 "3. ¥Q←[10;10HΓ"
expect_untouched_terminal "edit selection"

ts_type "1"
ts_wait_for "RadioSocket:"
ts_expect_at 0 0 "COMMAND:"
ts_expect_at 4 0 "3. Edite status"
ts_expect_at 6 0 "RadioSocket:"
ts_expect_at 7 0 "ID: ←A"
ts_expect_at 8 0 "Name:  ←[2J←[H¢"
ts_expect_at 9 0 "Status: ¥"
expect_untouched_terminal "RadioSocket editor"
ts_type "1"
ts_wait_for "Select number of device for editing:"

ts_type "2"
ts_wait_for "Termosensor:"
ts_expect_at 0 0 "COMMAND:"
ts_expect_at 13 0 "Termosensor:"
ts_expect_at 14 0 "ID: ¢a"
ts_expect_at 15 0 "Name:  ←]0;pwn•"
ts_expect_at 16 0 "Actual Temperature: "
ts_expect_at 17 0 "UpLimit: ← UpID: ¢¥ UpAction: ◄ ☺"
ts_expect_at 18 0 "LowLimit: ├ LowID: Γ← LowAction: ◄ ■"
expect_untouched_terminal "Termosensor editor"
ts_type "1"
ts_wait_for "Select number of device for editing:"

ts_type "3"
ts_wait_for "RadioSocket:"
ts_expect_at 7 0 "ID: ¥Q"
ts_expect_at 8 0 "Name:  ←[10;10H"
ts_expect_at 9 0 "Status: Γ"
expect_untouched_terminal "second RadioSocket editor"
ts_type "1"
ts_wait_for "Select number of device for editing:"
ts_type "0"
ts_wait_for "$MAIN"
expect_main_screen "back from editing"

ts_type "0"
[ "$(ts_wait_exit)" = "0" ] || ts_fail "exit status"
ts_wait_for 'shell$'
# Looking changes nothing: the files are as they were written.
[ "$(ts_file_hex "$TS_DIR/config.xex")" = "$CONFIG_BEFORE" ] || ts_fail "config.xex changed"
[ "$(ts_file_hex "$TS_DIR/scenario.xex")" = "$SCENARIOS_BEFORE" ] || ts_fail "scenario.xex changed"
ts_pass
