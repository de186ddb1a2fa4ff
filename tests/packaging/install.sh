# cmake --install into a fresh prefix puts the programs, the manual pages and
# the udev rule of the build where a user looks for them; netsetup-short's page
# sends man to netsetup's.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
prefix=$(mktemp -d /tmp/netsetup-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/netsetup bin/netsetup-short bin/netsetup-demo share/man/man1/netsetup.1 \
         share/man/man1/netsetup-short.1 share/man/man1/netsetup-demo.1 share/doc/netsetup/60-netsetup-tty.rules; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
if [ -e "$build/tools/netsetup-inspect" ]; then
  for f in bin/netsetup-inspect share/man/man1/netsetup-inspect.1; do
    [ -e "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
  done
fi
[ -x "$prefix/bin/netsetup" ] || { echo "FAIL: netsetup not executable"; exit 1; }
MANWIDTH=80 man -M "$prefix/share/man" netsetup-short 2>/dev/null | grep -q '^NAME' \
  || { echo "FAIL: man netsetup-short shows no page"; exit 1; }
echo "PASS: install"
