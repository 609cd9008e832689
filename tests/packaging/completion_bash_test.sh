#!/usr/bin/env bash
# Drives the bash completion function the way bash does, through COMP_WORDS
# and COMP_CWORD, and checks the candidates it offers.
#   completion_bash_test.sh <path of zav_ctrl.bash>
set -uo pipefail
script=$(realpath "$1")

# shellcheck source=/dev/null
source "$script" || exit 1

failures=0
registered=$(complete -p zav_ctrl 2>&1)
if [[ $registered != "complete -F _zav_ctrl zav_ctrl" ]]; then
  echo "FAIL: registered as: $registered"
  failures=$((failures + 1))
fi

# File names to offer for --socket.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch sock1 sock2 other
mkdir sub
touch sub/inner

# check EXPECTED WORD...: the cursor is on the last WORD. The words are as
# bash splits them, so "--socket=x" arrives as "--socket" "=" "x".
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _zav_ctrl
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: [$*] offered [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

# The command words, with or without the global option before them.
check "add-client ping" zav_ctrl ''
check "ping" zav_ctrl p
check "add-client" zav_ctrl ad
check "" zav_ctrl Ping                                    # words are case-sensitive
check "add-client ping" zav_ctrl --socket /run/zav.sock ''
check "add-client ping" zav_ctrl -socket /run/zav.sock ''  # one dash is the same option
check "add-client ping" zav_ctrl --socket = /run/zav.sock ''
check "add-client ping" zav_ctrl --socket = a=b = c ''     # a value holding "="
check "add-client ping" zav_ctrl --socket '' ''            # an empty value is still a value
check "add-client ping" zav_ctrl -- ''                     # "--" ends the options
check "add-client ping" zav_ctrl --socket /s -- ''
check "ping" zav_ctrl --socket -x p                        # a value may begin with "-"

# The global option itself, only before the command word and only once.
check "--socket" zav_ctrl -
check "--socket" zav_ctrl --so
check "" zav_ctrl --socket /run/zav.sock -
check "" zav_ctrl -- -

# --socket completes file names, in each of its forms.
check "other sock1 sock2 sub" zav_ctrl --socket ''
check "sock1 sock2" zav_ctrl --socket so
check "sock1 sock2" zav_ctrl -socket so
check "other sock1 sock2 sub" zav_ctrl --socket =          # right after "--socket="
check "sock1 sock2" zav_ctrl --socket = so
check "sub/inner" zav_ctrl --socket = sub/
check "sub/inner" zav_ctrl --socket /elsewhere --socket sub/

# After add-client, its two options, each offered until it is given.
check "--token --uuid" zav_ctrl add-client ''
check "--token --uuid" zav_ctrl add-client -
check "--token --uuid" zav_ctrl --socket = /s add-client --
check "--uuid" zav_ctrl add-client --u
check "--uuid" zav_ctrl add-client --token t ''
check "--uuid" zav_ctrl add-client -token t ''
check "--uuid" zav_ctrl add-client --token = t ''
check "--token" zav_ctrl add-client --uuid = u -
check "" zav_ctrl add-client --uuid u --token t ''
check "" zav_ctrl add-client --uuid u --token t -
check "" zav_ctrl add-client --uuid ''                     # the value: nothing to offer
check "" zav_ctrl add-client --token =
check "" zav_ctrl add-client --uuid u -- ''                # "--" ends them: nothing may follow

# Nothing after a finished ping, nor after anything the program refuses.
check "" zav_ctrl ping ''
check "" zav_ctrl ping -
check "" zav_ctrl --socket /s ping ''
check "" zav_ctrl pong ''
check "" zav_ctrl - ''                                     # a lone "-" is a command word
check "" zav_ctrl --help ''
check "" zav_ctrl add-client stray ''
check "" zav_ctrl add-client --socket ''                   # --socket belongs before the word
check "" zav_ctrl add-client --uuid u stray --
check "" zav_ctrl add-client --uuid u --socket = /s ''

# With "=" taken out of COMP_WORDBREAKS bash keeps "--socket=so" whole, and
# the candidates must then carry the option too.
saved=$COMP_WORDBREAKS
COMP_WORDBREAKS=$' \t\n"\'><;|&('
check "--socket=sock1 --socket=sock2" zav_ctrl --socket=so
check "add-client ping" zav_ctrl --socket=/s ''
check "--token" zav_ctrl add-client --uuid=u ''
COMP_WORDBREAKS=$saved

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
