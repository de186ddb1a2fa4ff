# The long run once under valgrind's memcheck: every leak, invalid read or
# write and use of an undefined byte fails it. Run by hand or by CI with the
# build folder of a build without sanitizers (valgrind and ASan do not mix).
set -euo pipefail

BUILD=${1:?usage: $0 BUILD_DIR}
TEST="$BUILD/tests/longrun_test"
[ -x "$TEST" ] || { echo "no $TEST: build the tests first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }

# clang's debug information uses DWARF forms this valgrind cannot read, and
# it then gives up on the whole program: a clang build runs a copy without
# debug information (errors then name functions, not lines).
if readelf -p .comment "$TEST" 2>/dev/null | grep -q 'clang version'; then
  copy=$(mktemp -d /tmp/netsetup-valgrind-XXXXXX)
  trap 'rm -rf "$copy"' EXIT
  objcopy --strip-debug "$TEST" "$copy/longrun_test"
  TEST="$copy/longrun_test"
fi

valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  --error-exitcode=1 --track-fds=yes -q "$TEST" --gtest_brief=1
