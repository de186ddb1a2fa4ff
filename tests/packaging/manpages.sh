# Every manual page renders cleanly: groff reports no warning, and man -l
# shows it with its NAME section and no complaint, from the source tree and
# from any other folder.
set -euo pipefail
man_dir=${1:?usage: $0 MAN_DIR}
command -v groff >/dev/null || { echo "groff not installed"; exit 1; }
# What man -l says on standard error, one page and folder at a time.
complaints=$(mktemp /tmp/netsetup-manpages-XXXXXX)
trap 'rm -f "$complaints"' EXIT
# Each page opens by its path from any folder: a `.so` redirect would be
# looked up from the folder man runs in, and fail from the source tree.
for page in "$man_dir"/*.1; do
  page=$(cd "$(dirname "$page")" && pwd)/$(basename "$page")
  if head -1 "$page" | grep -q '^\.so '; then
    echo "FAIL: $page is a .so redirect, which man -l cannot open from another folder"; exit 1
  fi
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || true)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; exit 1; }
  if command -v man >/dev/null; then
    for folder in / "$man_dir/.."; do
      shown=$(cd "$folder" && MANWIDTH=80 man -l "$page" 2>"$complaints") && grep -q '^NAME' <<<"$shown" ||
        { echo "FAIL: man -l $page from $folder"; exit 1; }
      [ ! -s "$complaints" ] || { echo "FAIL: man -l $page from $folder: $(cat "$complaints")"; exit 1; }
    done
  fi
done
echo "PASS: manpages"
