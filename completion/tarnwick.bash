# bash completion for tarnwick
_tarnwick() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "merge move rename removefile" -- "$cur")
    fi
    return
  fi
  # The position of the last operand each command reads; nothing is offered
  # after it.
  local last
  case ${COMP_WORDS[1],,} in
    merge)
      if [[ $COMP_CWORD -eq 2 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "+ - =" -- "$cur")
        return
      fi
      last=5 ;;
    move | rename) last=3 ;;
    removefile)
      # The two operands before the path are not read: "-" fills them.
      if [[ $COMP_CWORD -le 3 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-" -- "$cur")
        return
      fi
      last=4 ;;
    *) return ;;
  esac
  [[ $COMP_CWORD -le $last ]] || return
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _tarnwick tarnwick
