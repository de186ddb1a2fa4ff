# Shared steps of the Wine tests: the terminal library of the Linux suite
# (tmux, send-keys, capture-pane), with the build's Wine prefix and the way
# to start a Windows program at the test's shell prompt. Source this file.
WS_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../terminal/lib.sh
source "$WS_SOURCE/tests/terminal/lib.sh"

WS_WINE_RUN="$WS_SOURCE/tests/windows/wine-run"
WS_WINE_FOLDER="$BUILD/wine"
WS_WINE64=${WINE64:-/usr/lib/wine/wine64}
"$WS_WINE_RUN" "$WS_WINE_FOLDER" --init || { echo "FAIL: no Wine prefix"; exit 1; }

# The command line that starts a Windows program at the test's shell, with
# the build's prefix and Wine kept quiet.
ws_wine_command() {  # program [args...]
  printf 'WINEPREFIX=%q WINEDEBUG=-all WINEDLLOVERRIDES=%q %q' "$WS_WINE_FOLDER/prefix" "mscoree,mshtml=" "$WS_WINE64"
  printf ' %q' "$@"
}

# Runs a Windows program in the test's folder without a terminal; its exit
# status is the result.
ws_run_plain() {  # program [args...]
  (cd "$TS_DIR" && "$WS_WINE_RUN" "$WS_WINE_FOLDER" "$@")
}

# Trace events without their time stamps; a run's header line is no event.
ws_events() { grep -v '^# ' "$1" | sed 's/^[0-9.]* //'; }
