# The Debian package of one build folder, as a user gets it: built by cpack,
# its control fields and contents, lintian, and every program run from the
# unpacked tree. One PASS or FAIL line per check; exits 1 if any failed.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
scratch=$(mktemp -d /tmp/netsetup-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failed=1; }

# The one version number, as the build generated it for the programs.
version=$(sed -n 's/^#define NETSETUP_VERSION "\(.*\)"$/\1/p' "$build/generated/version.h")
link=$(sed -n 's/^NETSETUP_LINK:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$link" = libftdi ]; then
  name=netsetup-libftdi rule=69-netsetup-ftdi.rules
else
  name=netsetup rule=60-netsetup-tty.rules
fi
deb=$build/${name}_${version}_$(dpkg --print-architecture).deb

rm -f "$deb"
if (cd "$build" && cpack -G DEB) >"$scratch/cpack.log" 2>&1 && [ -f "$deb" ]; then
  pass "package: $(basename "$deb") built"
else
  cat "$scratch/cpack.log"
  fail "package: cpack made no $(basename "$deb")"
  exit 1
fi

# CMake's warnings (a bad escape in a generated CPack file, say) are faults
# of the build, not noise: the package log holds none.
if grep -qE '^CMake (Warning|Deprecation Warning|Error)|Syntax (error|warning) in cmake code' "$scratch/cpack.log"; then
  fail "package: CMake warns while packaging:"
  grep -A12 -E '^CMake (Warning|Deprecation Warning|Error)' "$scratch/cpack.log" | sed 's/^/  /'
else
  pass "package: no CMake warning in the package log"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] && [ "$(field Version)" = "$version" ] \
  && pass "package: named $name, version $version as --version shows it" \
  || fail "package: Package '$(field Package)' Version '$(field Version)', wanted $name $version"
depends=$(field Depends)
depend_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
wanted=(libc6 libstdc++6)
[ "$link" = libftdi ] && wanted+=(libftdi1-2)
missing=()
for d in "${wanted[@]}"; do grep -qx "$d" <<<"$depend_names" || missing+=("$d"); done
[ ${#missing[@]} -eq 0 ] && pass "package: Depends found by dpkg-shlibdeps: $depends" \
  || fail "package: Depends '$depends' lacks ${missing[*]}"

suggests=$(field Suggests)
[ "$suggests" = graphviz ] && pass "package: Suggests graphviz (netsetup-inspect --graph lays out with dot)" \
  || fail "package: Suggests '$suggests', wanted graphviz"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/netsetup usr/bin/netsetup-short usr/bin/netsetup-demo usr/bin/netsetup-inspect
  usr/share/man/man1/netsetup.1.gz usr/share/man/man1/netsetup-short.1.gz
  usr/share/man/man1/netsetup-demo.1.gz usr/share/man/man1/netsetup-inspect.1.gz
  "usr/lib/udev/rules.d/$rule"
  "usr/share/doc/$name/README.md" "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz"
)
absent=()
for f in "${expected[@]}"; do [ -e "$root/$f" ] || absent+=("$f"); done
[ ${#absent[@]} -eq 0 ] && pass "package: programs, pages, udev rule, README, copyright and changelog in place" \
  || fail "package: missing ${absent[*]}"
short_page=$root/usr/share/man/man1/netsetup-short.1.gz
[ ! -L "$short_page" ] && zcat "$short_page" 2>/dev/null | grep -q '^netsetup-short \\-' \
  && pass "package: netsetup-short has a page of its own" \
  || fail "package: netsetup-short.1.gz is not a page of its own"

# The bash completion, installed by the package under each program's name
# and asked to complete each one's options from the unpacked tree.
completions=$root/usr/share/bash-completion/completions
links_ok=1
for program in netsetup-short netsetup-demo netsetup-inspect; do
  [ "$(readlink "$completions/$program")" = netsetup ] || links_ok=0
done
if [ -f "$completions/netsetup" ] && [ $links_ok -eq 1 ] &&
   bash "$(dirname "$0")/completion.sh" "$completions/netsetup-inspect" "$root/usr/bin" >"$scratch/completion.log" 2>&1; then
  pass "package: bash completes the options of netsetup, netsetup-short, netsetup-demo and netsetup-inspect"
else
  sed 's/^/  /' "$scratch/completion.log" 2>/dev/null
  fail "package: the bash completion is missing, not linked under every program's name, or completes wrongly"
fi

# The rule of the build's link, with what it promises.
rules=$root/usr/lib/udev/rules.d/$rule
if [ "$link" = libftdi ]; then
  promises=('SUBSYSTEM=="usb"' 'ATTRS{idVendor}=="0403"' 'ATTRS{idProduct}=="6001"' 'GROUP="plugdev"')
else
  promises=('ATTRS{idVendor}=="0403"' 'ATTRS{idProduct}=="6001"' 'GROUP="dialout"' 'ATTR{device/latency_timer}="1"'
            'ENV{ID_MM_DEVICE_IGNORE}="1"' 'ACTION!="remove"')
fi
broken=()
for p in "${promises[@]}"; do grep -v '^#' "$rules" 2>/dev/null | grep -qF "$p" || broken+=("$p"); done
[ ${#broken[@]} -eq 0 ] && pass "package: $rule sets ${promises[*]}" || fail "package: $rule lacks ${broken[*]}"

changelog_version=$(zcat "$root/usr/share/doc/$name/changelog.gz" 2>/dev/null | head -1 | sed -n 's/^netsetup (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] && pass "package: changelog's newest entry is $version" \
  || fail "package: changelog's newest entry is '$changelog_version', wanted $version"

pages_ok=1
for page in "$root"/usr/share/man/man1/*.1.gz; do
  (cd / && MANWIDTH=80 man -l "$page" 2>&1) | grep -q '^NAME' || { pages_ok=0; echo "  man -l $page shows no NAME"; }
  if (cd / && man -l "$page" 2>&1 >/dev/null) | grep -q .; then pages_ok=0; echo "  man -l $page complains"; fi
done
[ $pages_ok -eq 1 ] && pass "package: every manual page opens with man -l" || fail "package: a manual page does not open"
# The pages carry the version in their title line; it must follow the build's.
stale=()
for page in "$root"/usr/share/man/man1/*.1.gz; do
  [ -L "$page" ] && continue
  zcat "$page" | grep -q "^\.TH .* \"netsetup $version\"" || stale+=("$(basename "$page")")
done
[ ${#stale[@]} -eq 0 ] && pass "package: every manual page is titled netsetup $version" \
  || fail "package: not titled netsetup $version: ${stale[*]}"

# Errors and warnings fail; the informational (-I) and experimental (-E)
# tags are shown for the log. Of those, the hardening tags fail too: the
# programs are built with Debian's flags (dpkg-buildflags), as the README's
# package command builds them.
if lintian -I -E --pedantic --fail-on error,warning --show-overrides "$deb" >"$scratch/lintian.log" 2>&1; then
  pass "package: lintian -I -E reports no error and no warning"
else
  fail "package: lintian -I -E"
fi
grep -v 'running with root privileges' "$scratch/lintian.log" | sed 's/^/  lintian: /'
if grep -qE '^[A-Z]: [^ ]+: hardening-' "$scratch/lintian.log"; then
  fail "package: built without Debian's hardening flags: $(grep -oE 'hardening-[a-z-]+' "$scratch/lintian.log" | sort -u | tr '\n' ' ')"
else
  pass "package: lintian finds every program hardened (no hardening-* tag)"
fi

# The clock service: the one of the build's link, confined as far as
# --set-clock still works, and held there: systemd-analyze's exposure must stay
# below 5.0 ("OK"; --threshold counts in tenths). Read offline from the
# unpacked unit; no test here has systemd start it.
service=$root/usr/lib/systemd/system/netsetup-set-clock.service
if [ "$link" = libftdi ]; then
  needs=(SupplementaryGroups=plugdev 'DeviceAllow=char-usb_device rw' 'RestrictAddressFamilies=AF_UNIX AF_NETLINK')
else
  needs=(SupplementaryGroups=dialout 'DeviceAllow=char-ttyUSB rw' 'ReadWritePaths=-/run/lock')
fi
lacks=()
for n in "${needs[@]}" DevicePolicy=closed; do grep -qxF "$n" "$service" 2>/dev/null || lacks+=("$n"); done
# Settings that would stop it: ProcSubset=pid hides /proc/locks, which the
# busy check reads; PrivateDevices= hides the converter.
for n in ProcSubset=pid PrivateDevices=yes; do grep -qxF "$n" "$service" 2>/dev/null && lacks+=("not $n"); done
[ -f "$root/usr/lib/systemd/system/netsetup-set-clock.timer" ] || lacks+=("the timer")
[ ${#lacks[@]} -eq 0 ] && pass "package: netsetup-set-clock.service is the $link link's: ${needs[*]}" \
  || fail "package: netsetup-set-clock.service lacks ${lacks[*]}"
if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=yes "$service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
  if systemd-analyze security --offline=yes --threshold=49 "$service" >/dev/null 2>&1; then
    pass "package: netsetup-set-clock.service exposure $exposure (below 5.0)"
  else
    fail "package: netsetup-set-clock.service exposure $exposure, wanted below 5.0"
  fi
else
  fail "package: systemd-analyze is missing (package systemd)"
fi

# Each program from the unpacked tree: --version prints the version and exits
# 0 before touching anything, so the empty folder it runs in stays empty.
for program in netsetup netsetup-short netsetup-demo netsetup-inspect; do
  work=$scratch/run-$program
  mkdir "$work"
  out=$(cd "$work" && timeout 10 "$root/usr/bin/$program" --version </dev/null 2>&1)
  rc=$?
  left=$(ls -A "$work")
  if [ $rc -eq 0 ] && [[ $out == *"$version"* ]] && [ -z "$left" ]; then
    pass "package: $program --version from the unpacked tree: $out"
  else
    fail "package: $program --version: status $rc, output '${out//$'\n'/ }', left behind '${left//$'\n'/ }'"
  fi
done
exit $failed
