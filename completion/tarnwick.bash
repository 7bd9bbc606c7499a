# bash completion for tarnwick
#
# The command words, the operands each command reads and the mode signs are
# those that tarnwick --help lists from the program's own tables: a line
# "tarnwick <word> <operand>..." for each command ("-" for an operand the
# command skips, <mode> for the mode sign, any other one a path), and a line
# "  <sign>   <name>: ..." for each mode under "Merge modes:".
_tarnwick() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  local -a words=() signs=()
  local -A operands=()
  local line section=
  local modeLine='^  ([^ ]+) +[^ ]+:' commandLine='^(Usage: | +)tarnwick ([^- ][^ ]*)(.*)$'
  while IFS= read -r line; do
    case $line in
      "Merge modes:") section=modes; continue ;;
      "") section=; continue ;;
    esac
    if [[ $section == modes ]]; then
      [[ $line =~ $modeLine ]] && signs+=("${BASH_REMATCH[1]}")
    elif [[ $line =~ $commandLine ]]; then
      words+=("${BASH_REMATCH[2]}")
      operands[${BASH_REMATCH[2]}]=${BASH_REMATCH[3]}
    fi
  done < <("${COMP_WORDS[0]}" --help 2>/dev/null)
  # The options before the command word; the command word follows them, and
  # pos is the position of the word being completed as it would be without
  # them.
  local at=1
  while [[ $at -lt $COMP_CWORD && ( ${COMP_WORDS[at],,} == -e || ${COMP_WORDS[at],,} == --exit-status ) ]]; do
    at=$((at + 1))
  done
  local pos=$((COMP_CWORD - at + 1))
  if [[ $pos -eq 1 ]]; then
    if [[ $cur == -* && $at -eq 1 ]]; then
      mapfile -t COMPREPLY < <(compgen -W "-e --exit-status --help --version" -- "$cur")
    elif [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
    fi
    return
  fi
  local word=${COMP_WORDS[at],,}
  [[ -n ${operands[$word]+set} ]] || return
  local -a ops
  read -r -a ops <<<"${operands[$word]}"
  # Nothing is offered after the command's last operand.
  local i=$((pos - 2))
  [[ $i -lt ${#ops[@]} ]] || return
  case ${ops[i]} in
    "<mode>") mapfile -t COMPREPLY < <(compgen -W "${signs[*]}" -- "$cur") ;;
    -) mapfile -t COMPREPLY < <(compgen -W "-" -- "$cur") ;;
    *) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
  esac
}
complete -o filenames -F _tarnwick tarnwick
