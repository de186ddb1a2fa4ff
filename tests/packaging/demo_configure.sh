# The configuration scripts/demo uses (tests and benchmarks off) looks for no
# library: no find_package, no pkg-config module, no GoogleTest module, so
# trying the demo needs only a compiler, CMake and Ninja. Read from CMake's
# own trace of a fresh configure; then scripts/demo itself, in a copy of the
# checkout, builds the two programs (the demo and the inspector) and says so.
set -euo pipefail
source_dir=$(cd "${1:?usage: $0 SOURCE_DIR}" && pwd)
scratch=$(mktemp -d /tmp/netsetup-demo-configure-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

if ! cmake -S "$source_dir" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DNETSETUP_TESTS=OFF -DNETSETUP_BENCH=OFF \
     --trace-format=json-v1 --trace-redirect="$scratch/trace.json" >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  echo "FAIL: demo configuration: cmake failed"
  exit 1
fi
lookups=$(grep -E '"cmd":"(find_package|pkg_check_modules|pkg_search_module|find_library|find_path)"|"cmd":"include","args":\["(GoogleTest|FindPkgConfig|FindGTest)"' \
            "$scratch/trace.json" | grep -oE '"(cmd|file)":"[^"]*"|"line":[0-9]+' | paste -d' ' - - - || true)
if [ -n "$lookups" ]; then
  echo "FAIL: demo configuration looks for libraries:"
  echo "$lookups" | sed 's/^/  /'
  exit 1
fi
echo "PASS: demo configuration (tests and benchmarks off) looks for no library"
# The two programs, built as a user gets them: scripts/demo in a copy of the
# checkout, with NETSETUP_JOBS=2 and a ninja on PATH that notes how it was
# called. It says what it builds and where before the build, then runs the
# demo (here --version, which touches nothing).
copy=$scratch/checkout
mkdir -p "$copy" "$scratch/bin"
tar -C "$source_dir" --exclude='./build*' --exclude=./demo-network --exclude=./.git -cf - . | tar -C "$copy" -xf -
real_ninja=$(command -v ninja)
printf '#!/bin/sh\necho "$*" >>%s\nexec %s "$@"\n' "$scratch/ninja-calls" "$real_ninja" >"$scratch/bin/ninja"
chmod +x "$scratch/bin/ninja"
if ! (cd "$scratch" && NETSETUP_JOBS=2 PATH="$scratch/bin:$PATH" "$copy/scripts/demo" --version \
        >"$scratch/demo.out" 2>"$scratch/demo.err") ||
   [ ! -x "$copy/build-demo/netsetup-demo" ] || [ ! -x "$copy/build-demo/tools/netsetup-inspect" ]; then
  cat "$scratch/demo.err"
  echo "FAIL: demo configuration: scripts/demo does not build netsetup-demo and netsetup-inspect"
  exit 1
fi
echo "PASS: demo configuration builds netsetup-demo and tools/netsetup-inspect (scripts/demo)"
said=$(head -1 "$scratch/demo.err")
wanted="scripts/demo: building netsetup-demo and netsetup-inspect in build-demo/ (2 jobs), then running netsetup-demo --version in demo-network/"
if [ "$said" != "$wanted" ] || ! grep -qx -- "-C build-demo -j 2 netsetup-demo netsetup-inspect" "$scratch/ninja-calls" ||
   ! grep -q '^netsetup-demo ' "$scratch/demo.out"; then
  echo "  said: $(cat "$scratch/demo.err")"
  echo "  ninja: $(cat "$scratch/ninja-calls" 2>/dev/null)"
  echo "FAIL: scripts/demo: the line before the build, NETSETUP_JOBS or the demo's run"
  exit 1
fi
echo "PASS: scripts/demo says what it builds and where, builds with NETSETUP_JOBS jobs, then runs the demo"
# A checkout the user may not write: one line saying so and what to do,
# status 2, nothing built or run (no raw shell error). Root writes anywhere,
# so a root run checks it as nobody.
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 755 "$scratch"
else
  as_user=()
fi
locked=$scratch/locked
mkdir -p "$locked"
tar -C "$copy" --exclude=./build-demo --exclude=./demo-network -cf - . | tar -C "$locked" -xf -
chmod -R a+rX "$locked"
chmod a-w "$locked"
status=0
(cd /tmp && "${as_user[@]}" "$locked/scripts/demo" --verify >"$scratch/locked.out" 2>"$scratch/locked.err") || status=$?
wanted="scripts/demo: cannot write $locked/build-demo: the demo builds and keeps its network there; run it from a copy of the checkout you may write (cp -r '$locked' ~/netsetup)"
if [ "$status" != 2 ] || [ "$(cat "$scratch/locked.err")" != "$wanted" ] || [ -s "$scratch/locked.out" ] ||
   [ -e "$locked/build-demo" ] || [ -e "$locked/demo-network" ]; then
  echo "  status $status, said: $(cat "$scratch/locked.err")"
  echo "FAIL: scripts/demo in a checkout the user may not write"
  exit 1
fi
echo "PASS: scripts/demo in a checkout the user may not write says so in one line and ends with 2"
