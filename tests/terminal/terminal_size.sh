# A terminal smaller than the 80x25 the screens are laid out for: the screens
# and the title stay as they are (what falls outside the window is cut off),
# and one line on standard error says so before the terminal is taken and
# one more after it is given back, each naming the size. From 80x25 up, no
# word. Each row is a terminal size and the lines wanted.
source "$(dirname "$0")/lib.sh"
ts_begin 100 32

rows=(
  "70 20 70x20"
  "100 24 100x24"
  "79 40 79x40"
  "80 25 -"
  "120 32 -"
  "70 20 70x20"
)
for row in "${rows[@]}"; do
  read -r columns lines said <<<"$row"
  ts_tmux resize-window -t t -x "$columns" -y "$lines"
  ts_type "clear"
  ts_wait_gone "netsetup-demo"
  # tmux hands the new size to the terminal a moment later: wait for it.
  for _ in $(seq 100); do
    ts_type "stty size"
    sleep 0.05
    ts_screen | grep -qx "$lines $columns" && break
  done
  ts_screen | grep -qx "$lines $columns" || ts_fail "the terminal never became ${columns}x$lines"
  ts_type "clear"
  ts_wait_gone "stty size"
  ts_run "$BUILD/netsetup-demo"
  ts_wait_for "COMMAND:"
  ts_expect_at 0 0 "COMMAND:"
  [ "$(ts_title)" = "Quorvane" ] || ts_fail "${columns}x$lines: title is '$(ts_title)'"
  ts_type "0"
  [ "$(ts_wait_exit)" = 0 ] || ts_fail "${columns}x$lines: exit status"
  ts_wait_for 'shell$'
  screen=$(ts_tmux capture-pane -p -J -t t)
  before="netsetup-demo: the terminal is $said, smaller than the 80x25 the screens need: parts of them will be cut off."
  after="netsetup-demo: the terminal was $said, smaller than the 80x25 the screens need: parts of them were cut off."
  if [ "$said" = - ]; then
    if grep -qF "smaller than the 80x25" <<<"$screen"; then ts_fail "${columns}x$lines: a size line at a size that fits"; fi
  else
    # The lines are wider than a small pane: tmux may give them back cut
    # where they wrapped, with the blank at the cut trimmed, so they are
    # compared with blanks and line ends taken out.
    flat=$(tr -d ' \n' <<<"$screen")
    flat_before=$(tr -d ' ' <<<"$before") flat_after=$(tr -d ' ' <<<"$after")
    [ "$(grep -oF -- "$flat_before" <<<"$flat" | wc -l)" = 1 ] || ts_fail "${columns}x$lines: no single line before the start"
    [ "$(grep -oF -- "$flat_after" <<<"$flat" | wc -l)" = 1 ] || ts_fail "${columns}x$lines: no single line after the end"
    up_to_before=${flat%%"$flat_before"*} up_to_after=${flat%%"$flat_after"*}
    [ "${#up_to_before}" -lt "${#up_to_after}" ] || ts_fail "${columns}x$lines: the lines stand in the wrong order"
  fi
done
ts_pass
