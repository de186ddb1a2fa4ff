#!/usr/bin/env bash
# Every shipped program imports Windows' KERNEL32 and the C runtime only. A
# console program that loads user32 (winmm brings it, and so do the user
# interface calls) is no longer sent the logoff and shutdown events, and a
# MinGW runtime DLL would not be there on the user's PC.
source "$(dirname "$0")/lib.sh"

for program in netsetup.exe netsetup-short.exe netsetup-demo.exe tools/netsetup-inspect.exe; do
  [ -f "$BUILD/$program" ] || ts_fail "no $program in the build"
  dlls=$(x86_64-w64-mingw32-objdump -p "$BUILD/$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  other=$(grep -vxE 'kernel32\.dll|msvcrt\.dll' <<<"$dlls" || true)
  [ -z "$other" ] || ts_fail "$program imports $(echo $other)"
done
ts_pass
