# The options of the built programs in a terminal: --help and --version end
# with 0 and touch nothing; a wrong option ends with 2 and its line; a --port
# that is missing, not a converter or busy shows "USBSerialConverter not
# found " and then, on the terminal given back, the line saying why;
# --list-ports on a machine without a converter says so.
source "$(dirname "$0")/lib.sh"
ts_begin 120 40

# Nothing in the folder but what the test itself leaves there.
expect_no_files() {  # what ran
  local left
  left=$(ls -A "$TS_DIR")
  [ -z "$left" ] || ts_fail "$1 left files: $left"
}
expect_status() {  # wanted what-ran
  local got
  got=$(ts_wait_exit)
  [ "$got" = "$1" ] || ts_fail "$2: exit status $got, wanted $1"
}
# The reason stands below the start-up message, on the normal screen.
expect_reason_after_message() {  # reason
  local screen message_row reason_row
  screen=$(ts_screen)
  message_row=$(grep -nF "USBSerialConverter not found" <<<"$screen" | tail -1 | cut -d: -f1)
  reason_row=$(grep -nF -- "$1" <<<"$screen" | tail -1 | cut -d: -f1)
  [ -n "$message_row" ] || ts_fail "no start-up message"
  [ -n "$reason_row" ] || ts_fail "no reason: $1"
  [ "$reason_row" -gt "$message_row" ] || ts_fail "the reason stands above the start-up message"
}
clear_screen() { ts_type "clear"; ts_wait_gone "USBSerialConverter"; }

# --help and --version of the four programs.
for program in netsetup netsetup-short netsetup-demo netsetup-inspect; do
  path=$BUILD/$program
  [ "$program" = netsetup-inspect ] && path=$BUILD/tools/$program
  ts_type "clear"
  ts_run "$path --help"
  expect_status 0 "$program --help"
  ts_wait_for "Usage: $program"
  ts_expect_screen "--version"
  case $program in
    netsetup | netsetup-short) ts_expect_screen "--port DEVICE"; ts_expect_screen "--trace FILE" ;;
    netsetup-demo) ts_expect_screen "--set-clock" ;;
    netsetup-inspect) ts_expect_screen "--watch" ;;
  esac
  expect_no_files "$program --help"
  ts_run "$path --version"
  expect_status 0 "$program --version"
  ts_wait_for "$program $(sed -n 's/.*NETSETUP_VERSION "\(.*\)"/\1/p' "$BUILD/generated/version.h")"
  expect_no_files "$program --version"
done

# A wrong option, a missing argument and a stray word: one line, the hint, 2.
for program in netsetup netsetup-short netsetup-demo; do
  ts_type "clear"
  ts_run "$BUILD/$program --colour=blue"
  expect_status 2 "$program --colour=blue"
  ts_wait_for "$program: unknown option '--colour=blue'"
  ts_expect_screen "Try '$program --help' for more."
  expect_no_files "$program --colour=blue"
done

# The usage errors of every program, one rule for all: the first line names
# the program and what is wrong, the second points to its --help; status 2,
# nothing on standard output, nothing created. A mistyped option is refused,
# never taken for --port or --trace. Each row: the programs, the arguments,
# and the first line ("P" the program's name); a row whose line ends in "..."
# holds for the lines that begin so.
all="netsetup netsetup-short netsetup-demo netsetup-inspect"
hub="netsetup netsetup-short"
readback="netsetup netsetup-short netsetup-demo"
usage_rows=(
  "$all|-x|P: unknown option '-x'"
  "$all|-hx|P: unknown option '-hx'"
  "$all|--colour=blue|P: unknown option '--colour=blue'"
  "$all|--help=x|P: unknown option '--help=x'"
  "$all|--version=1|P: unknown option '--version=1'"
  "netsetup-demo netsetup-inspect|--port /dev/ttyUSB0|P: unknown option '--port'"
  "$hub|--portx X|P: unknown option '--portx'"
  "$hub|--tracex wire.log|P: unknown option '--tracex'"
  "$hub|--port=|P: option '--port' needs a DEVICE"
  "$hub|--trace|P: option '--trace' needs a FILE"
  "$hub|config.xex|P: unexpected argument 'config.xex'"
  "$hub|--list-ports --verify|P: option '--list-ports' cannot be combined with --verify"
  "$hub|--recover --list-ports|P: option '--list-ports' cannot be combined with --recover"
  "$readback|--verify --recover|P: option '--recover' cannot be combined with --verify"
  "$readback|--set-clock --set-clock|P: option '--set-clock' is given twice"
  "$readback|--verify=now|P: option '--verify=now' takes no argument"
  "$readback|--json|P: option '--json' goes with --verify only"
  "$readback|--recover --json|P: option '--json' goes with --verify only"
  "$readback|--verify --json --json|P: option '--json' is given twice"
  "$readback|--verify extra|P: unexpected argument 'extra'"
  "netsetup-inspect|--verify|P: unknown option '--verify'"
  "netsetup-inspect|--trace|P: --trace needs the FILE to decode"
)
for row in "${usage_rows[@]}"; do
  IFS='|' read -r programs args line <<<"$row"
  for program in $programs; do
    path=$BUILD/$program
    [ "$program" = netsetup-inspect ] && path=$BUILD/tools/$program
    wanted=$program${line#P}
    (cd "$TS_DIR" && "$path" $args </dev/null >../usage-$$.out 2>../usage-$$.err) && status=0 || status=$?
    err=$(cat "$TS_DIR/../usage-$$.err")
    out=$(cat "$TS_DIR/../usage-$$.out")
    rm -f "$TS_DIR/../usage-$$.out" "$TS_DIR/../usage-$$.err"
    [ "$status" = 2 ] || ts_fail "$program $args: exit status $status, wanted 2"
    [ "$(wc -l <<<"$err")" -eq 2 ] || ts_fail "$program $args: not two lines: $err"
    first=$(head -1 <<<"$err")
    if [[ $wanted == *... ]]; then
      [[ $first == "${wanted%...}"* ]] || ts_fail "$program $args: first line '$first', wanted '$wanted'"
    else
      [ "$first" = "$wanted" ] || ts_fail "$program $args: first line '$first', wanted '$wanted'"
    fi
    [ "$(tail -1 <<<"$err")" = "Try '$program --help' for more." ] || ts_fail "$program $args: second line: $err"
    [ -z "$out" ] || ts_fail "$program $args: wrote to standard output: $out"
    expect_no_files "$program $args"
  done
done
# --help goes to standard output, and nothing to standard error.
ts_run "$BUILD/netsetup --help >$TS_DIR/../help-$$.out 2>$TS_DIR/../help-$$.err"
expect_status 0 "netsetup --help to files"
grep -q -- "--verify" "$TS_DIR/../help-$$.out" || ts_fail "--help on standard output lacks --verify"
[ ! -s "$TS_DIR/../help-$$.err" ] || ts_fail "--help wrote to standard error"
rm -f "$TS_DIR/../help-$$.out" "$TS_DIR/../help-$$.err"
# --trace to a file that cannot be opened ends before anything happens:
# status 1 for a session, 2 for a read-back option, which it kept from running.
ts_type "clear"
ts_run "$BUILD/netsetup --trace /nonexistent-folder/wire.log"
expect_status 1 "netsetup --trace to a folder that does not exist"
ts_wait_for "netsetup: --trace /nonexistent-folder/wire.log:"
ts_run "$BUILD/netsetup --trace /nonexistent-folder/wire.log --verify"
expect_status 2 "netsetup --trace to a folder that does not exist --verify"
expect_no_files "netsetup --trace /nonexistent-folder/wire.log"
ts_type "clear"
ts_run "$BUILD/netsetup --port"
expect_status 2 "netsetup --port"
ts_wait_for "netsetup: option '--port' needs a DEVICE"
ts_run "$BUILD/netsetup --trace"
expect_status 2 "netsetup --trace"
ts_wait_for "netsetup: option '--trace' needs a FILE"
ts_run "$BUILD/netsetup config.xex"
expect_status 2 "netsetup config.xex"
ts_wait_for "netsetup: unexpected argument 'config.xex'"
# A bad option after a good one still creates no trace file.
ts_run "$BUILD/netsetup --trace wire.log --bogus"
expect_status 2 "netsetup --trace wire.log --bogus"
expect_no_files "netsetup --trace wire.log --bogus"

# --list-ports on this machine, which has no converter: status 1, as lsusb -d
# gives when nothing matches.
ts_type "clear"
ts_run "$BUILD/netsetup --list-ports"
expect_status 1 "netsetup --list-ports"
ts_wait_for "netsetup: no FT232 converter found"
expect_no_files "netsetup --list-ports"

# --port to a path that does not exist.
clear_screen
ts_run "$BUILD/netsetup --port /dev/ttyUSB97"
expect_status 0 "netsetup --port /dev/ttyUSB97"
ts_wait_for "--port /dev/ttyUSB97 does not exist"
expect_reason_after_message "--port /dev/ttyUSB97 does not exist"
expect_no_files "netsetup --port /dev/ttyUSB97"

# --port to a tty that is no converter: the terminal of another window.
ts_tmux new-window -d -t t: "sleep 600"
other_tty=$(ts_tmux list-panes -t t:1 -F '#{pane_tty}')
[ -c "$other_tty" ] || ts_fail "no second terminal: $other_tty"
clear_screen
ts_run "$BUILD/netsetup-short --port $other_tty --trace wire.log"
expect_status 0 "netsetup-short --port $other_tty"
ts_wait_for "--port $other_tty is not an FT232 converter on the ftdi_sio driver"
expect_reason_after_message "is not an FT232 converter"
[ -e "$TS_DIR/config.xex" ] || [ -e "$TS_DIR/scenario.xex" ] && ts_fail "a data file was created"
# The trace of a link never opened: the run's header, then the same reason.
[ "$(wc -l < "$TS_DIR/wire.log")" = 2 ] && sed -n 1p "$TS_DIR/wire.log" | grep -q '^# netsetup-short ' &&
  sed -n 2p "$TS_DIR/wire.log" | grep -qF " note netsetup: --port $other_tty is not an FT232 converter" ||
  ts_fail "the trace of a link never opened lacks its header or the reason: $(cat "$TS_DIR/wire.log")"
rm -f "$TS_DIR/wire.log"

# A busy converter: in a mount namespace of its own, a sysfs in which
# ftdi_sio lists that terminal as ttyUSB0, while another program holds it.
if unshare -m sh -c 'mount -t tmpfs netsetup-test /sys/bus' 2>/dev/null; then
  read -r major minor < <(stat -c '%t %T' "$other_tty")
  port_dir=/sys/bus/usb-devices/usb1/1-1/1-1:1.0/ttyUSB0
  clear_screen
  ts_type "unshare -m bash --norc --noprofile"
  ts_type "mount -t tmpfs netsetup-test /sys/bus && mkdir -p $port_dir/tty/ttyUSB0 /sys/bus/usb-serial/drivers/ftdi_sio && echo $((16#$major)):$((16#$minor)) > $port_dir/tty/ttyUSB0/dev && echo A50285BI > /sys/bus/usb-devices/usb1/1-1/serial && echo 0403 > /sys/bus/usb-devices/usb1/1-1/idVendor && echo 6001 > /sys/bus/usb-devices/usb1/1-1/idProduct && ln -s $port_dir /sys/bus/usb-serial/drivers/ftdi_sio/ttyUSB0 && echo namespace-ready"
  ts_wait_for "namespace-ready"
  ts_run "$BUILD/netsetup --list-ports"
  expect_status 0 "netsetup --list-ports in the namespace"
  ts_wait_for "/dev/ttyUSB0 (default)"
  ts_expect_screen "serial: A50285BI"
  ts_type "flock $other_tty sleep 600 & echo holder-started"
  ts_wait_for "holder-started"
  clear_screen
  ts_run "$BUILD/netsetup --port $other_tty"
  expect_status 0 "netsetup --port to a held port"
  ts_wait_for "$other_tty is busy: another program holds it"
  expect_reason_after_message "ModemManager and brltty"
  expect_no_files "netsetup --port to a held port"
  ts_type "kill %1; exit"
else
  echo "note: no mount namespace here; the busy port is held by the pseudo-terminal unit test alone"
fi
ts_pass
