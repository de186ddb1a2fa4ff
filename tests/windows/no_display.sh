#!/usr/bin/env bash
# Under Wine with no display the programs' own console window has nowhere to
# appear and they end at once with status 0: each says so on standard error,
# under its own name, before it lets the console it was started in go.
set -u
BUILD=$(cd "${1:?usage: no_display.sh BUILD}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
status=0
for name in netsetup-demo netsetup; do
  code=0
  said=$(cd "$folder" && "$source_dir/tests/windows/wine-run" "$BUILD/wine" "$BUILD/$name.exe" 2>&1 >/dev/null | tr -d '\r') ||
    code=$?
  if [ "$code" -ne 0 ]; then
    echo "FAIL: $name.exe ended with $code"
    status=1
  elif ! grep -q "^$name: Wine has no display here, so the program's console window has nowhere to appear" <<<"$said"; then
    echo "FAIL: $name.exe said on standard error: '$said'"
    status=1
  else
    echo "ok: $name.exe: $said"
  fi
done
exit "$status"
