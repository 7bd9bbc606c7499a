# bash completion for tarnwick
_tarnwick() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "merge move rename removefile" -- "$cur")
    return
  fi
  if [[ $COMP_CWORD -eq 2 && ${COMP_WORDS[1],,} == merge ]]; then
    mapfile -t COMPREPLY < <(compgen -W "+ - =" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -o filenames -F _tarnwick tarnwick
