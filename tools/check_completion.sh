#!/usr/bin/env bash
# Checks the bash completion: command words first, then the mode signs
# after "merge" (in any letter case). Argument: the completion script.
set -u
source "$1"
fail=0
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
exit $fail
