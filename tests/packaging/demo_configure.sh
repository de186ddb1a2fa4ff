# The configuration scripts/demo uses (tests and benchmarks off) looks for no
# library: no find_package, no pkg-config module, no GoogleTest module, so
# trying the demo needs only a compiler, CMake and Ninja. Read from CMake's
# own trace of a fresh configure; then the two programs scripts/demo builds,
# the demo and the inspector, are built in it.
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
if ! ninja -C "$scratch/build" netsetup-demo netsetup-inspect >"$scratch/build.log" 2>&1 ||
   [ ! -x "$scratch/build/netsetup-demo" ] || [ ! -x "$scratch/build/tools/netsetup-inspect" ]; then
  tail -40 "$scratch/build.log"
  echo "FAIL: demo configuration: netsetup-demo and netsetup-inspect do not build"
  exit 1
fi
echo "PASS: demo configuration builds netsetup-demo and tools/netsetup-inspect"
