#!/usr/bin/env bash
# Builds the Windows installer: make-msi.sh VERSION OUTPUT.msi DOCS_FOLDER
# PROGRAM.exe... The programs and the readme and licence (already in CR LF,
# from DOCS_FOLDER) are staged in a folder of their own, wixl builds the
# package from packaging/windows/netsetup.wxs, and msibuild adds what wixl
# cannot express: the Environment table that puts the install folder last on
# the system PATH at install and takes exactly that element off at uninstall,
# with the two standard actions that apply it; a major upgrade that also takes
# a build of the same version (each build has a product code of its own, so
# without it a rebuild would install beside the one installed); and the
# programs' file version in the File table, as their version resource holds
# it (wixl leaves the column empty).
set -euo pipefail
version=${1:?usage: make-msi.sh VERSION OUTPUT.msi DOCS_FOLDER PROGRAM.exe...}
output=${2:?}
docs=${3:?}
shift 3
here=$(cd "$(dirname "$0")" && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/bin" "$stage/doc"
cp "$@" "$stage/bin/"
cp "$docs/README.txt" "$docs/LICENSE.txt" "$stage/doc/"
# wixl takes the files' sources relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D Version="$version" -D Bin=bin -D Doc=doc -o package.msi "$here/netsetup.wxs") 2> "$stage/wixl.err" ||
  { cat "$stage/wixl.err" >&2; exit 1; }

# Name "=-*PATH": set at install (the value's [~] keeps what PATH held and
# puts ours last), removed at uninstall, the system's variable.
# The programs' file version: VERSION with a fourth part 0, as the build
# gives their version resource.
file_version=$version.0
# The row that finds the installed versions to replace, made again with 513:
# migrate the features (1) and take VersionMax itself in (512), so that a
# build of the same version replaces the installed one. (Attributes is part
# of the row's key: it cannot be updated in place.)
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9a-fA-F-]*\)".*/\1/p' "$here/netsetup.wxs" | tr 'a-f' 'A-F')
[ -n "$upgrade_code" ] || { echo "make-msi.sh: no UpgradeCode in netsetup.wxs" >&2; exit 1; }
msibuild "$stage/package.msi" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'SystemPath')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('{$upgrade_code}', '$version', 513, 'WIX_UPGRADE_DETECTED')"
for program in "$stage"/bin/*.exe; do
  name=$(basename "$program")
  msibuild "$stage/package.msi" -q "UPDATE \`File\` SET \`Version\` = '$file_version' WHERE \`FileName\` = '$name'"
done
mv "$stage/package.msi" "$output"
