# Every manual page renders cleanly: groff reports no warning, and man -l
# shows it with its NAME section. A page that is only a `.so` redirect (as
# netsetup-short's is) names a page that exists here.
set -euo pipefail
man_dir=${1:?usage: $0 MAN_DIR}
command -v groff >/dev/null || { echo "groff not installed"; exit 1; }
for page in "$man_dir"/*.1; do
  if target=$(sed -n '1s/^\.so man1\///p' "$page") && [ -n "$target" ]; then
    [ "$(wc -l <"$page")" -eq 1 ] && [ -f "$man_dir/$target" ] \
      || { echo "FAIL: $page: .so to a page that is not in $man_dir"; exit 1; }
    continue
  fi
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || true)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; exit 1; }
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' || { echo "FAIL: man -l $page"; exit 1; }
  fi
done
echo "PASS: manpages"
