#!/usr/bin/env bash
# The console's code pages under Wine, set before the program starts as
# chcp (or Windows' locale) sets them: an OEM code page (850, 866, 437) is
# kept, and a name's byte 0x9B is stored and read back as written; a UTF-8
# console (65001, "use UTF-8 worldwide") gets code page 437 for input and
# output while the program has it, where 0x9B would otherwise become "?",
# and has its own back once the program gives it back.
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
while read -r page expected; do
  got=$(cd "$folder" && "$run" "$BUILD/wine" cmd /c "chcp $page >nul & $(winepath_of "$probe")" 2>/dev/null | tr -d '\r')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: chcp $page: got '$got', expected '$expected'"
    status=1
  else
    echo "ok: chcp $page: $got"
  fi
done <<TABLE
850 taken 850 850 cell 9b released 850 850
866 taken 866 866 cell 9b released 866 866
437 taken 437 437 cell 9b released 437 437
65001 taken 437 437 cell 9b released 65001 65001
TABLE
exit "$status"
