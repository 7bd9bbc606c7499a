# bash completion for tarnwick
_tarnwick() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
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
      mapfile -t COMPREPLY < <(compgen -W "merge move rename removefile" -- "$cur")
    fi
    return
  fi
  # The position of the last operand each command reads; nothing is offered
  # after it.
  local last
  case ${COMP_WORDS[at],,} in
    merge)
      if [[ $pos -eq 2 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "+ - =" -- "$cur")
        return
      fi
      last=5 ;;
    move | rename) last=3 ;;
    removefile)
      # The two operands before the path are not read: "-" fills them.
      if [[ $pos -le 3 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-" -- "$cur")
        return
      fi
      last=4 ;;
    *) return ;;
  esac
  [[ $pos -le $last ]] || return
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _tarnwick tarnwick
