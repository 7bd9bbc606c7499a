#!/usr/bin/env bash
# Checks the bash completion: command words first (after the options that
# may come before them, which are offered too), then the mode signs
# after "merge" (in any letter case), "-" for the operands removefile does
# not read, file names for the operands that are paths and nothing after a
# command's last operand. Runs in a scratch directory holding one file,
# "f.json". Arguments: the completion script and the tarnwick binary, whose
# --help the completion reads its words from; run as "tarnwick" from PATH.
set -u
source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/work"
ln -s "$(realpath "$2")" "$scratch/bin/tarnwick"
cd "$scratch/work"
: > f.json
fail=0
export PATH="$scratch/bin:$PATH"
expect() {  # expect "<words>" "<wanted completions>"
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tarnwick
  if [[ "${COMPREPLY[*]}" != "$2" ]]; then
    echo "completing '$1': got '${COMPREPLY[*]}', want '$2'"
    fail=1
  fi
}
expect "tarnwick re" "rename removefile"
expect "tarnwick m" "merge move"
expect "tarnwick " "merge move rename removefile"
expect "tarnwick MERGE " "+ - ="
expect "tarnwick merge -" "-"
expect "tarnwick --" "--exit-status --help --version"
expect "tarnwick -" "-e --exit-status --help --version"
expect "tarnwick -e " "merge move rename removefile"
expect "tarnwick -e -" "--help --version"
expect "tarnwick --exit-status m" "merge move"
expect "tarnwick -E MERGE " "+ - ="
expect "tarnwick -e merge + f.json f.json " "f.json"
expect "tarnwick -e merge + f.json f.json f.json " ""
expect "tarnwick -e removefile - " "-"
expect "tarnwick -e removefile - - " "f.json"
expect "tarnwick -e move f.json f.json " ""
expect "tarnwick -e copy " ""
expect "tarnwick merge + " "f.json"
expect "tarnwick merge + f.json f.json f.json " ""
expect "tarnwick removefile " "-"
expect "tarnwick RemoveFile - " "-"
expect "tarnwick removefile - - " "f.json"
expect "tarnwick removefile - - f.json " ""
expect "tarnwick move f.json " "f.json"
expect "tarnwick move f.json f.json " ""
expect "tarnwick rename a b " ""
expect "tarnwick copy " ""
# Without a tarnwick to ask, nothing is offered and nothing is said.
PATH=/nonexistent expect "tarnwick " ""
PATH=/nonexistent expect "tarnwick merge " ""
exit $fail
