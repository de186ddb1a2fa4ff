#!/usr/bin/env bash
# netsetup-demo.exe in a folder it may not write (a read-only mount here, as
# Program Files is for a user): it says that the folder cannot be written,
# naming it, and never that another netsetup holds the files. Needs a mount
# namespace of its own (root); says why it skips elsewhere.
set -u
BUILD=$(cd "${1:?usage: read_only_folder.sh BUILD}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
if ! unshare -m true 2>/dev/null; then
  echo "SKIP: no mount namespace here (needs root)"
  exit 0
fi
# A Wine prefix of this test's own: Wine's server opens files for its
# programs, and one started outside the mount namespace (by another test)
# would see the folder writable. Its server is let go once the prefix is
# made, so that the one the runs below start is inside.
wine="$BUILD/wine-read-only"
"$source_dir/tests/windows/wine-run" "$wine" --init || { echo "FAIL: no Wine prefix"; exit 1; }
WINEPREFIX="$wine/prefix" /usr/lib/wine/wineserver -w
status=0
# A batch option: the interactive program under Wine without a display ends
# before it looks at the folder.
for args in "--verify" "--set-clock"; do
  said=$(unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && cd "$1" &&
           "$2" "$3" "$4" $5 </dev/null 2>&1 >/dev/null' sh \
         "$folder" "$source_dir/tests/windows/wine-run" "$wine" "$BUILD/netsetup-demo.exe" "$args" | tr -d '\r')
  shown=$(printf 'Z:%s' "$folder" | tr / '\\')
  if ! grep -qF "cannot be written" <<<"$said" || ! grep -qiF "$shown" <<<"$said"; then
    echo "FAIL: netsetup-demo.exe $args in a read-only folder said: '$said'"
    status=1
  elif grep -q "in use" <<<"$said"; then
    echo "FAIL: netsetup-demo.exe $args in a read-only folder said it is in use: '$said'"
    status=1
  else
    echo "ok: netsetup-demo.exe $args: $said"
  fi
done
exit "$status"
