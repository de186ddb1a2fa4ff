#!/usr/bin/env bash
# The programs the zip and the MSI ship (build-windows/windows-stripped): no
# debug sections, a version resource (file and product version, company,
# description, original name) and an application manifest (asInvoker,
# Windows 10 and 11), and each still starts under Wine.
set -u
BUILD=$(cd "${1:?usage: programs.sh BUILD}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
objdump=x86_64-w64-mingw32-objdump
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
for name in netsetup netsetup-short netsetup-demo netsetup-inspect; do
  exe="$BUILD/windows-stripped/$name.exe"
  [ -f "$exe" ] || { fail "$name.exe was not stripped into windows-stripped/"; continue; }
  sections=$("$objdump" -h "$exe" | awk '{ print $2 }' | grep -E '^\.(debug|zdebug)' | tr '\n' ' ')
  [ -z "$sections" ] || fail "$name.exe ships debug sections: $sections"
  [ -n "$("$objdump" -h "$exe" | awk '$2 == ".rsrc"')" ] || fail "$name.exe has no resources"
  manifest=$(strings -n 8 "$exe" | tr -d '\r')
  grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "$name.exe: no asInvoker manifest"
  grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' <<<"$manifest" ||
    fail "$name.exe: the manifest names no Windows 10 and 11"
  # The version resource's strings are UTF-16.
  version=$(strings -el "$exe")
  for want in "The netsetup developers" "1.0.0.0" "$name.exe" "netsetup"; do
    grep -qxF "$want" <<<"$version" || fail "$name.exe: the version resource lacks \"$want\""
  done
  out=$(cd "$empty" && "$source_dir/tests/windows/wine-run" "$BUILD/wine" "$exe" --version 2>&1 | tr -d '\r')
  grep -q '1\.0' <<<"$out" || fail "$name.exe --version under Wine gave: $out"
done
[ "$status" -eq 0 ] && echo "PASS: the shipped programs are stripped and carry their version and manifest"
exit "$status"
