# The bash completion the package installs, asked as bash asks it on Tab:
# each program's options, what follows an option that takes a file or a
# folder, and nothing for a command it does not know. Given the completion
# file (the source's, or the one unpacked from the package), and optionally
# the folder of the built programs, whose --help the options must match. One
# PASS or FAIL line per check; exits 1 if any failed.
set -uo pipefail
file=$(realpath "${1:?usage: $0 COMPLETION_FILE [PROGRAMS_DIR]}")
programs=${2:+$(realpath "$2")}
scratch=$(mktemp -d /tmp/netsetup-completion-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failed=0

# shellcheck source=/dev/null
source "$file"

# complete WORDS...: what the completion offers for the last word, sorted,
# on one line.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  local found function
  # As bash looks one up: by the word as typed, then by its last part.
  found=$(complete -p "$1" 2>/dev/null || complete -p "${1##*/}" 2>/dev/null) || { echo "(no completion)"; return; }
  function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$found")
  COMPREPLY=()
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ' -
}

mkdir -p "$scratch/net/folder"
touch "$scratch/net/config.xex" "$scratch/net/virtualhub.log"
cd "$scratch/net"
check() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" = "$wanted" ]; then
    echo "PASS: completion: '$*' offers: $got"
  else
    echo "FAIL: completion: '$*' offers '$got', wanted '$wanted'"
    failed=1
  fi
}
check "--apply --help --json --list-ports --port --recover --set-clock --trace --verify --version" netsetup ""
check "--apply --help --json --list-ports --port --recover --set-clock --trace --verify --version" netsetup-short --
check "--set-clock" netsetup --se
check "--verify --version" netsetup --ve
check "--apply --help --json --recover --set-clock --verify --version" netsetup-demo ""
check "--json" netsetup-demo --verify --j
check "--check --device --dot --export --graph --help --json --plan --textconv --trace --version --watch -o" netsetup-inspect -
check "--graph" netsetup-inspect --gr
check "folder" netsetup-inspect --graph ""
check "virtualhub.log" netsetup-inspect --trace vir
check "config.xex" netsetup-inspect --textconv co
check "" netsetup-inspect --graph --device ""
check "virtualhub.log" netsetup --trace v
check "--graph" /usr/bin/netsetup-inspect --gr
check "(no completion)" netsetup-other --

# With the programs given (a folder holding them), each one's options as its
# --help names them are the ones the completion offers: a new option is
# completed, and nothing that is gone.
if [ -n "$programs" ]; then
  for program in netsetup netsetup-short netsetup-demo netsetup-inspect; do
    path=$programs/$program
    [ -x "$path" ] || path=$programs/tools/$program
    if [ ! -x "$path" ]; then
      echo "FAIL: completion: no $program in $programs"
      failed=1
      continue
    fi
    # "(netsetup-inspect --export)" in a line of help names another
    # program's option, not one of this one's.
    named=$("$path" --help | sed -E 's/\(netsetup[-a-z]* --[a-z-]+\)//g' | grep -oE '(^|[ [(|])(--[a-z][a-z-]*|-o)\b' | grep -oE -- '-.*' | sort -u | paste -sd' ' -)
    check "$named" "$program" -
  done
fi
exit $failed
