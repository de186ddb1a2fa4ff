#!/usr/bin/env bash
# The MSI under Wine, in a prefix of its own: an older build installed and
# then replaced by this one (one uninstall entry, one PATH element of ours),
# a rebuild of the same version replacing the installed one (one entry, not
# two), the programs' file version in the File table,
# netsetup found through PATH by a new command prompt in an empty folder,
# and the uninstall leaving no file, no entry and the system PATH as it was,
# element by element (an empty element left behind does not count).
source "$(dirname "$0")/lib.sh"

msi="$BUILD/netsetup-1.0-windows-x64.msi"
[ -f "$msi" ] || ts_fail "no MSI in the build (ninja windows-msi)"
command -v wixl >/dev/null && command -v msibuild >/dev/null || ts_fail "wixl and msibuild are needed (msitools, wixl)"

# An older build of the same programs, as the previous release would be.
programs=("$BUILD/netsetup.exe" "$BUILD/netsetup-short.exe" "$BUILD/netsetup-demo.exe" "$BUILD/tools/netsetup-inspect.exe")
bash "$WS_SOURCE/packaging/windows/make-msi.sh" 0.9.0 "$TS_DIR/older.msi" "$BUILD/windows-docs" "${programs[@]}" ||
  ts_fail "the older MSI could not be built"
cp "$msi" "$TS_DIR/current.msi"
# A rebuild of this version: the same programs, a product code of its own.
stripped=("$BUILD"/windows-stripped/{netsetup,netsetup-short,netsetup-demo,netsetup-inspect}.exe)
bash "$WS_SOURCE/packaging/windows/make-msi.sh" 1.0.0 "$TS_DIR/rebuild.msi" "$BUILD/windows-docs" "${stripped[@]}" ||
  ts_fail "the rebuilt MSI could not be built"

# The File table gives each program its file version, as its resource does.
versions=$(msiinfo export "$msi" File | awk -F'\t' '$3 ~ /\.exe$/ { print $3, $5 }')
[ "$versions" = "netsetup.exe 1.0.0.0
netsetup-short.exe 1.0.0.0
netsetup-demo.exe 1.0.0.0
netsetup-inspect.exe 1.0.0.0" ] || ts_fail "the File table's versions: $versions"

export WINEPREFIX="$TS_DIR/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine() { timeout 120 "$WS_WINE64" "$@" </dev/null 2>/dev/null; }
# This prefix's own Wine server goes with the test.
trap 'WINEPREFIX="$WINEPREFIX" "${WS_WINE64%/*}/wineserver" -k 2>/dev/null || true; ts_end' EXIT
timeout 180 "$WS_WINE64" wineboot -i >/dev/null 2>&1 || ts_fail "wineboot failed"

environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The system PATH's elements, one a line, empty ones left out.
path_elements() {
  wine reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG[A-Z_]* *//p' | tr ';' '\n' | sed '/^$/d'
}
# The uninstall entries named netsetup, as "DisplayVersion" values.
entries() {
  wine reg query "$uninstall" /s | tr -d '\r' | awk '
    /^HKEY/ { name = ""; version = "" }
    /DisplayName/ { sub(/.*REG_SZ */, ""); name = $0 }
    /DisplayVersion/ { sub(/.*REG_SZ */, ""); version = $0 }
    name == "netsetup" && version != "" { print version; name = "" }'
}
folder="$WINEPREFIX/drive_c/Program Files/netsetup"
# A Linux path as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

before=$(path_elements)
[ -n "$before" ] || ts_fail "no system PATH to start from"
ours() { path_elements | grep -ciE '^C:\\Program Files\\netsetup\\?$' || true; }
install() {  # package what
  local status=0
  wine msiexec /i "$(windows_path "$TS_DIR/$1.msi")" /qn || status=$?
  [ "$status" -eq 0 ] || ts_fail "$2 ended with $status"
}
uninstall() {  # [package]
  local status=0
  wine msiexec /x "$(windows_path "$TS_DIR/${1:-current}.msi")" /qn || status=$?
  [ "$status" -eq 0 ] || ts_fail "the uninstall ended with $status"
  [ ! -e "$folder" ] || ts_fail "the uninstall left: $(ls -A "$folder")"
  [ -z "$(entries)" ] || ts_fail "the uninstall left the entries: $(entries | tr '\n' ' ')"
  diff <(echo "$before") <(path_elements) >&2 || ts_fail "the PATH is not as it was before the install"
}

# Installed: the files, one entry, our folder once and last on PATH, and a
# new command prompt in an empty folder finds netsetup through it.
install current "the install"
[ "$(entries)" = "1.0.0" ] || ts_fail "after the install the entries are: $(entries | tr '\n' ' ')"
for f in netsetup.exe netsetup-short.exe netsetup-demo.exe netsetup-inspect.exe README.txt LICENSE.txt; do
  [ -f "$folder/$f" ] || ts_fail "$f was not installed"
done
cmp -s "$folder/netsetup.exe" "$BUILD/windows-stripped/netsetup.exe" || ts_fail "netsetup.exe is not this build's, stripped"
[ "$(ours)" = 1 ] || ts_fail "the PATH holds $(ours) elements of ours: $(path_elements | tr '\n' ';')"
diff <(echo "$before") <(path_elements | grep -viE '^C:\\Program Files\\netsetup\\?$') >/dev/null ||
  ts_fail "the install changed other PATH elements: $(path_elements | tr '\n' ';')"
mkdir "$TS_DIR/empty"
version=$(cd "$TS_DIR/empty" && wine cmd /c "netsetup --version" | tr -d '\r')
grep -q '1\.0' <<<"$version" || ts_fail "netsetup --version through PATH gave: $version"
[ -z "$(ls "$TS_DIR/empty")" ] || ts_fail "--version made files: $(ls "$TS_DIR/empty")"
uninstall

# An older build replaced by this one: one entry, of this version, and one
# PATH element of ours. (Windows Installer takes the older one's element off
# before it adds ours again, which leaves an empty element where it stood;
# Wine's command prompt ends its search there, Windows' skips it.)
install older "installing the older MSI"
[ "$(entries)" = "0.9.0" ] || ts_fail "after the older install the entries are: $(entries | tr '\n' ' ')"
install current "the upgrade"
[ "$(entries)" = "1.0.0" ] || ts_fail "after the upgrade the entries are: $(entries | tr '\n' ' ')"
[ "$(ours)" = 1 ] || ts_fail "after the upgrade the PATH holds $(ours) elements of ours: $(path_elements | tr '\n' ';')"
[ -f "$folder/netsetup.exe" ] || ts_fail "the upgrade left no netsetup.exe"

# A rebuild of the installed version replaces it: one entry, one PATH element.
install rebuild "installing the rebuild of the same version"
[ "$(entries)" = "1.0.0" ] || ts_fail "after the rebuild the entries are: $(entries | tr '\n' ' ')"
[ "$(ours)" = 1 ] || ts_fail "after the rebuild the PATH holds $(ours) elements of ours: $(path_elements | tr '\n' ';')"
uninstall rebuild
ts_pass
