#!/usr/bin/env bash
# tests/vm/run itself, with a stand-in for QEMU and a kernel cache of empty
# files: a run ended from outside ends its guest before its output folder
# goes, and two runs that both make the initramfs each boot a whole one and
# say which.
#   tests/vm/run_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_test.sh BUILD_DIR}" && pwd)
scratch=$(mktemp -d /tmp/netsetup-vm-run-test-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
say_fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The kernel cache: a kernel and every module the initramfs takes, empty.
cache=$scratch/cache
kver=6.1.0-test
mkdir -p "$cache/root/boot" "$cache/root/lib/modules/$kver/kernel/drivers"
: > "$cache/root/boot/vmlinuz-$kver"
while read -r m; do : > "$cache/root/lib/modules/$kver/kernel/drivers/$m.ko"; done < "$here/modules.list"

# The built programs the run looks for; the run only checks they are there.
tools=$scratch/build
mkdir -p "$tools"
for t in netsetup-usbip-ft232r netsetup-vm-port netsetup netsetup-demo; do ln -s "$build/netsetup-demo" "$tools/$t"; done

# The stand-in guest: notes its PID, output folder and initramfs, checks the
# initramfs is a whole gzip, then either finishes its rows or waits to be
# ended.
mkdir -p "$scratch/bin"
cat > "$scratch/bin/qemu-system-x86_64" <<'QEMU'
#!/usr/bin/env bash
out= initrd=
while [ $# -gt 0 ]; do
  case $1 in
    -initrd) initrd=$2; shift ;;
    -virtfs) case $2 in *mount_tag=out*) out=${2#local,path=}; out=${out%%,*} ;; esac; shift ;;
  esac
  shift
done
note=$FAKE_QEMU_NOTES/$$
echo "$out" > "$note.out"
if gzip -t "$initrd" 2>/dev/null; then echo whole > "$note.initrd"; else echo broken > "$note.initrd"; fi
if [ "$FAKE_QEMU_MODE" = wait ]; then
  trap 'echo ended > "$note.ended"; exit 0' TERM
  while :; do sleep 0.1; echo "still writing" >> "$out/console.log" 2>/dev/null; done
fi
echo "PASS: vm: stand-in"
echo "ROWS DONE"
QEMU
chmod +x "$scratch/bin/qemu-system-x86_64"
export PATH=$scratch/bin:$PATH NETSETUP_VM_CACHE=$cache FAKE_QEMU_NOTES=$scratch/notes
mkdir -p "$FAKE_QEMU_NOTES"

# --- Ended from outside -------------------------------------------------------
FAKE_QEMU_MODE=wait "$here/run" "$tools" > "$scratch/term.log" 2>&1 &
run=$!
for _ in $(seq 100); do ls "$FAKE_QEMU_NOTES"/*.out >/dev/null 2>&1 && break; sleep 0.1; done
note=$(ls "$FAKE_QEMU_NOTES"/*.out 2>/dev/null | head -1)
if [ -z "$note" ]; then
  say_fail "the stand-in guest never started: $(cat "$scratch/term.log")"
  kill "$run" 2>/dev/null
else
  guest=$(basename "$note" .out)
  out=$(cat "$note")
  kill -TERM "$run"
  for _ in $(seq 50); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$run" 2>/dev/null; then say_fail "the run did not end on SIGTERM"; kill -KILL "$run"; fi
  wait "$run"
  rc=$?
  [ "$rc" -ne 0 ] || say_fail "a run ended from outside answered 0"
  if kill -0 "$guest" 2>/dev/null; then
    say_fail "the guest (PID $guest) still runs after the run ended"
    kill -KILL "$guest"
  fi
  [ -e "${FAKE_QEMU_NOTES}/$guest.ended" ] || say_fail "the guest was not ended by the run"
  [ ! -e "$out" ] || say_fail "the output folder $out is still there"
  grep -q "ended from outside" "$scratch/term.log" || say_fail "the run did not say it was ended: $(cat "$scratch/term.log")"
fi
rm -f "$FAKE_QEMU_NOTES"/*

# --- Two runs making the initramfs at once ---------------------------------------
for round in 1 2 3; do
  rm -f "$cache"/initrd-*
  FAKE_QEMU_MODE=done "$here/run" "$tools" > "$scratch/a.log" 2>&1 &
  a=$!
  FAKE_QEMU_MODE=done "$here/run" "$tools" > "$scratch/b.log" 2>&1 &
  b=$!
  wait "$a" || say_fail "round $round: the first of two runs failed: $(cat "$scratch/a.log")"
  wait "$b" || say_fail "round $round: the second of two runs failed: $(cat "$scratch/b.log")"
  grep -l broken "$FAKE_QEMU_NOTES"/*.initrd >/dev/null 2>&1 && say_fail "round $round: a guest booted a broken initramfs"
  for log in "$scratch/a.log" "$scratch/b.log"; do
    grep -q '^INFO: initramfs' "$log" || say_fail "round $round: a run did not say which initramfs it used"
  done
  ls "$cache" | grep -v -e '^root$' -e "^initrd-$kver.cpio.gz$" | grep -q . &&
    say_fail "round $round: the cache holds more than the initramfs: $(ls "$cache")"
  rm -f "$FAKE_QEMU_NOTES"/*
done
# A run behind them keeps the one made and names it.
FAKE_QEMU_MODE=done "$here/run" "$tools" > "$scratch/c.log" 2>&1 || say_fail "a run with the initramfs made failed"
grep -q "^INFO: initramfs: $cache/initrd-$kver.cpio.gz (made " "$scratch/c.log" ||
  say_fail "a run with the initramfs made did not name it: $(head -3 "$scratch/c.log")"

[ "$failures" -eq 0 ] && echo "tests/vm/run: all cases passed"
[ "$failures" -eq 0 ]
