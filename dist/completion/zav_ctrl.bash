# bash completion for zav_ctrl
#
# zav_ctrl [--socket path] ping
# zav_ctrl [--socket path] add-client --uuid <uuid> --token <token>
#
# Needs nothing from the bash-completion package, so that it also works when
# sourced on its own.

_zav_ctrl() {
  COMPREPLY=()

  # Bash cuts "--socket=/run/x" into "--socket", "=", "/run/x" when "=" is in
  # COMP_WORDBREAKS; glue the pieces back so that the words are the ones the
  # program will see. A value may itself hold "=".
  local -a words=()
  local i=1 w
  while ((i <= COMP_CWORD)); do
    w=${COMP_WORDS[i]}
    if [[ $w == =* && ${#words[@]} -gt 0 && ${words[-1]} == -?* ]]; then
      words[-1]+=$w
      if ((i < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} != =* ]]; then
        ((i++))
        words[-1]+=${COMP_WORDS[i]}
      fi
    else
      words+=("$w")
    fi
    ((i++))
  done
  local cur=${words[-1]}
  local n=$((${#words[@]} - 1))

  # Walk the finished words with the program's own grammar: global options,
  # the command word, then the command's options.
  local command="" expect="" ended="" socket="" uuid="" token=""
  for ((i = 0; i < n; i++)); do
    w=${words[i]}
    if [[ -n $expect ]]; then
      expect=""
      continue
    fi
    if [[ -z $command ]]; then
      if [[ -z $ended && $w == -?* ]]; then
        case $w in
          --) ended=1 ;;
          -socket | --socket) socket=1 expect=1 ;;
          -socket=* | --socket=*) socket=1 ;;
          *) return 0 ;;  # refused by the program: nothing can follow
        esac
      else
        command=$w
      fi
      continue
    fi
    case $command in
      add-client)
        if [[ -n $ended || $w != -?* ]]; then return 0; fi
        case $w in
          --) ended=1 ;;
          -uuid | --uuid) uuid=1 expect=1 ;;
          -token | --token) token=1 expect=1 ;;
          -uuid=* | --uuid=*) uuid=1 ;;
          -token=* | --token=*) token=1 ;;
          *) return 0 ;;
        esac
        ;;
      *) return 0 ;;  # a finished ping, or a word the program refuses
    esac
  done

  # The word under the cursor.
  if [[ -n $expect ]]; then
    [[ $command == "" ]] && _zav_ctrl_files "$cur" ""
    return 0
  fi
  if [[ -z $command ]]; then
    if [[ -z $ended && $cur == -?*=* ]]; then
      case ${cur%%=*} in
        -socket | --socket) _zav_ctrl_files "${cur#*=}" "${cur%%=*}=" ;;
      esac
    elif [[ -z $ended && $cur == -* ]]; then
      [[ -z $socket ]] && _zav_ctrl_words "$cur" --socket
    else
      _zav_ctrl_words "$cur" ping add-client
    fi
    return 0
  fi
  if [[ $command == add-client && -z $ended && $cur != -?*=* ]]; then
    local -a left=()
    [[ -z $uuid ]] && left+=(--uuid)
    [[ -z $token ]] && left+=(--token)
    _zav_ctrl_words "$cur" "${left[@]}"
  fi
  return 0
}

# The words that begin with $1.
_zav_ctrl_words() {
  local cur=$1 w
  shift
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
}

# File names that begin with $1. Each is prefixed with $2 ("--socket=")
# only when bash left the option and its value in one word.
_zav_ctrl_files() {
  local value=$1 prefix=$2 f
  [[ $COMP_WORDBREAKS == *=* ]] && prefix=""
  while IFS= read -r f; do
    COMPREPLY+=("$prefix$f")
  done < <(compgen -f -- "$value")
  compopt -o filenames 2>/dev/null
  return 0
}

complete -F _zav_ctrl zav_ctrl
