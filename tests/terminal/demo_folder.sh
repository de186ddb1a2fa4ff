# netsetup-demo and the folder it runs in: a folder that cannot keep the
# virtual network or its trace keeps the demo from starting (one line naming
# the folder; status 2, as for every refusal); a new network beside
# data files an earlier one filled is said before the terminal is taken; a
# data file the demo may not open, and a folder another demo uses, are said
# in the demo's own name with the folder where the user does not stand in it.
source "$(dirname "$0")/lib.sh"
ts_begin 100 30
demo=$BUILD/netsetup-demo

# The user who may not write the folders: nobody, when the test runs as root
# (root writes any folder); else the test's own user, whom chmod holds back.
if [ "$(id -u)" -eq 0 ]; then
  other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 755 "$TS_DIR"
else
  other=()
fi

# run WHO FOLDER ARGS...: the demo in FOLDER as the user in TS_DIR starts it
# (PWD says where the user stands, as scripts/demo hands it on); standard
# input empty, so the screens end at once. Leaves out, err and status.
run() {
  local who=$1 folder=$2; shift 2
  local -a as=()
  [ "$who" = other ] && as=("${other[@]}")
  status=0
  (cd "$TS_DIR" && "${as[@]}" env -C "$folder" PWD="$TS_DIR" "$demo" "$@" </dev/null \
    >"$TS_DIR/out" 2>"$TS_DIR/err") || status=$?
  out=$(cat "$TS_DIR/out") err=$(cat "$TS_DIR/err")
  rm -f "$TS_DIR/out" "$TS_DIR/err"
}
fresh_folder() {  # name
  rm -rf "${TS_DIR:?}/$1"
  mkdir "$TS_DIR/$1"
  chmod 777 "$TS_DIR/$1"
}
# What a folder holds: each name, size and mode, and each file's checksum.
listing() { (cd "$TS_DIR/$1" && find . -mindepth 1 -printf '%p %s %m\n' | sort && find . -type f -exec md5sum {} + | sort); }

# --- A folder that cannot keep the network or the trace ----------------------
# Each row: the folder before (empty, or used by an earlier run), the mode of
# its trace and of the folder, and the file the line names. A network the
# user may not read is another user's, not a damaged one, and a damaged one is
# not set aside in a folder that is refused.
refused() { echo "netsetup-demo: cannot keep the virtual network in ${2:-ro/} ($1: Permission denied), so the demo does not start"; }
for row in "empty - - 555 virtualhub.log" "used 666 - 555 virtualhub.state" "used 444 - 777 virtualhub.log" \
           "used 666 000 777 virtualhub.state" "damaged 444 - 777 virtualhub.log"; do
  read -r before log_mode state_mode mode file <<<"$row"
  fresh_folder ro
  if [ "$before" != empty ]; then
    run self ro --set-clock
    [ "$status" = 0 ] || ts_fail "$row: setting up the used folder: status $status: $err"
  fi
  [ "$before" = damaged ] && printf 'not a network\n' >"$TS_DIR/ro/virtualhub.state"
  [ "$log_mode" = - ] || chmod "$log_mode" "$TS_DIR/ro/virtualhub.log"
  [ "$state_mode" = - ] || chmod "$state_mode" "$TS_DIR/ro/virtualhub.state"
  line=$(refused "$file")
  chmod "$mode" "$TS_DIR/ro"
  kept=$(listing ro)
  for args in "" --set-clock --recover --verify "--verify --json"; do
    # shellcheck disable=SC2086
    run other ro $args
    [ "$status" = 2 ] || ts_fail "$row, '$args': status $status, wanted 2"
    [ "$err" = "$line" ] || ts_fail "$row, '$args': said '$err', wanted '$line'"
    [ -z "$out" ] || ts_fail "$row, '$args': reported as if it ran: $out"
    [ "$(listing ro)" = "$kept" ] || ts_fail "$row, '$args': the folder changed"
  done
  chmod 777 "$TS_DIR/ro"
done
# Standing in the folder, the line names it whole.
fresh_folder ro
chmod 555 "$TS_DIR/ro"
status=0
err=$(cd "$TS_DIR/ro" && "${other[@]}" "$demo" --set-clock 2>&1 >/dev/null </dev/null) || status=$?
[ "$status" = 2 ] && [ "$err" = "$(refused virtualhub.log "$TS_DIR/ro")" ] ||
  ts_fail "standing in the folder: status $status, said '$err'"
chmod 777 "$TS_DIR/ro"

# --- A new network beside an earlier one's data ------------------------------
# A config.xex with the record of a device added on an earlier network, and a
# scenario.xex with one scenario (number 1, one step to 01 44).
fresh_folder earlier
(cd "$TS_DIR/earlier" && printf '2\n1\ny\nHall\n0\n' | "$demo" >/dev/null 2>&1)
[ -s "$TS_DIR/earlier/config.xex" ] || ts_fail "no record added for the fixture"
cp "$TS_DIR/earlier/config.xex" "$TS_DIR/config.fixture"
printf '\x00\x01\x01Evening \x01\x44\x11\x20\x01' >"$TS_DIR/scenario.fixture"
new_net="netsetup-demo: the virtual network is new, but"
clean="; to begin clean, end the demo and remove the folder earlier/"
# Each row: config.xex, scenario.xex, virtualhub.state (none, damaged, kept),
# the line wanted after any damage line ("" for none).
while IFS='|' read -r config scenario state wanted; do
  fresh_folder earlier
  case $config in record) cp "$TS_DIR/config.fixture" "$TS_DIR/earlier/config.xex" ;; empty) : >"$TS_DIR/earlier/config.xex" ;; esac
  case $scenario in
    scenario) cp "$TS_DIR/scenario.fixture" "$TS_DIR/earlier/scenario.xex" ;;
    flag) printf '\x00' >"$TS_DIR/earlier/scenario.xex" ;;
  esac
  case $state in
    damaged) printf 'not a network\n' >"$TS_DIR/earlier/virtualhub.state" ;;
    kept) (cd "$TS_DIR/earlier" && "$demo" --set-clock >/dev/null 2>&1) ;;
  esac
  run self earlier --verify
  damage="netsetup-demo: earlier/virtualhub.state: not a virtual hub state file; kept as virtualhub.state.damaged-"
  if [ "$state" = damaged ]; then
    [[ $(head -1 <<<"$err") == "$damage"* ]] || ts_fail "the damaged network was not said first: $err"
  fi
  said=$(grep -vF "$damage" <<<"$err" || true)
  [ -z "$wanted" ] || wanted="$new_net $wanted$clean"
  [ "$said" = "$wanted" ] || ts_fail "$config, $scenario, $state: said '$said', wanted '$wanted'"
done <<'ROWS'
record|none|none|earlier/config.xex still holds an earlier network's devices
none|scenario|none|earlier/scenario.xex still holds an earlier network's scenarios
record|scenario|none|earlier/config.xex and earlier/scenario.xex still hold an earlier network's devices and scenarios
record|flag|damaged|earlier/config.xex still holds an earlier network's devices
empty|flag|none|
record|scenario|kept|
ROWS

# The line stands on the terminal once the demo has given it back.
fresh_folder earlier
cp "$TS_DIR/config.fixture" "$TS_DIR/earlier/config.xex"
ts_run "env -C earlier PWD=$TS_DIR $demo"
ts_wait_for "$TS_MAIN_LAST"
ts_expect_no_screen "$new_net"
ts_type "0"
[ "$(ts_wait_exit)" = 0 ] || ts_fail "the demo beside an earlier network's data did not end with 0"
# The line is longer than the terminal is wide: read with its wrapped rows joined.
wanted="$new_net earlier/config.xex still holds an earlier network's devices$clean"
ts_tmux capture-pane -p -J -t t | grep -qxF -- "$wanted" || ts_fail "not on the terminal given back: $wanted"

# --- Files and folder held ---------------------------------------------------
# A config.xex the user may not open: the line netsetup would give, in the
# demo's name and before the terminal is taken (nothing written to it).
if [ ${#other[@]} -gt 0 ]; then
  fresh_folder held
  cp "$TS_DIR/config.fixture" "$TS_DIR/held/config.xex"
  chmod 600 "$TS_DIR/held/config.xex"
  run other held
  [ "$status" = 2 ] && [[ $err == "netsetup-demo: held/config.xex: "* ]] && [ -z "$out" ] ||
    ts_fail "a config.xex the user may not open: status $status, said '$err', wrote ${#out} bytes"
fi
# A folder another demo uses: the words netsetup says of its files in use.
# The demo's lock is on its folder; this shell takes it as a first demo would.
fresh_folder held
exec {lock}<"$TS_DIR/held"
flock -n "$lock" || ts_fail "the folder's lock could not be taken"
run self held
[ "$status" = 2 ] && [ "$err" = "netsetup-demo: held/config.xex: in use by another netsetup" ] ||
  ts_fail "a folder in use: status $status, said '$err'"
run self held --verify
[ "$status" = 2 ] || ts_fail "a folder in use, --verify: status $status"
exec {lock}<&-
# The core's own lines, said under the demo: the demo names itself. A record
# behind a pair of no DeviceType is damage the start reports once the
# terminal is back (the demo's input here ends at once).
fresh_folder damaged
printf '\x04\x41Lamp\x00\x00\x00\x00\x05\x00\x00\x00\x00\x95\x51Heat\x00\x00\x00\x00\x05\x00\x00' >"$TS_DIR/damaged/config.xex"
run self damaged
[[ $err == *"netsetup-demo: config.xex is damaged: netsetup-inspect --check shows where"* ]] &&
  [[ $err != *"netsetup: config.xex is damaged"* ]] ||
  ts_fail "the damage line under the demo: status $status, said '$err'"
# --verify opens the data files read-only: a user who may read them but not
# write them can verify (only as root is there another user to be).
if [ "$(id -u)" -eq 0 ]; then
  fresh_folder readonly
  : >"$TS_DIR/readonly/config.xex"
  : >"$TS_DIR/readonly/scenario.xex"
  chmod 644 "$TS_DIR/readonly/config.xex" "$TS_DIR/readonly/scenario.xex"
  run other readonly --verify
  [ "$status" = 0 ] && [[ $err != *"permission denied"* ]] ||
    ts_fail "--verify of files the user may only read: status $status, said '$err'"
  [ "$(stat -c %u "$TS_DIR/readonly/config.xex")" = 0 ] && [ ! -s "$TS_DIR/readonly/config.xex" ] ||
    ts_fail "--verify changed a file it may only read"
fi
ts_pass
