#!/usr/bin/env bash
# The console's code pages under Wine, set before the program starts as
# chcp (or Windows' locale) sets them: an OEM code page (850, 866, 437) is
# kept, and a name's byte 0x9B is stored and read back as written; a UTF-8
# console (65001, "use UTF-8 worldwide") gets code page 437 for input and
# output while the program has it, where 0x9B would otherwise become "?",
# and has its own back once the program gives it back, also where input and
# output had different pages. Escape sequences are off while the program has
# the console (a name's bytes are drawn, never obeyed), and the output's mode
# is given back as it was.
set -u
BUILD=$(cd "${1:?usage: code_pages.sh BUILD}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
run="$source_dir/tests/windows/wine-run"
probe="$BUILD/tests/code-page-probe.exe"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
# A Linux path as Windows programs under Wine name it: drive Z: is the root.
winepath_of() { printf 'Z:%s' "${1//\//\\}"; }
status=0
# chcp's page | what the probe sets itself (input, output, escape sequences
# on) before it takes the console | its line.
while IFS='|' read -r page set expected; do
  got=$(cd "$folder" && "$run" "$BUILD/wine" cmd /c "chcp $page >nul & $(winepath_of "$probe") $set" 2>/dev/null | tr -d '\r')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: chcp $page, then $set: got '$got', expected '$expected'"
    status=1
  else
    echo "ok: chcp $page, then $set: $got"
  fi
done <<TABLE
850||taken 850 850 vt 0 cell 9b released 850 850 vt 0
866||taken 866 866 vt 0 cell 9b released 866 866 vt 0
437||taken 437 437 vt 0 cell 9b released 437 437 vt 0
65001||taken 437 437 vt 0 cell 9b released 65001 65001 vt 0
850|850 65001 1|taken 437 437 vt 0 cell 9b released 850 65001 vt 1
850|65001 866 0|taken 437 437 vt 0 cell 9b released 65001 866 vt 0
850|1252 850 1|taken 1252 850 vt 0 cell 9b released 1252 850 vt 1
TABLE
exit "$status"
