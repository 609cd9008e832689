#!/usr/bin/env bash
# The zsh completion function parses, compinit binds it to zav_ctrl, and a
# TAB offers only what the program takes.
#   completion_zsh_test.sh <path of _zav_ctrl>
set -euo pipefail
function=$(realpath "$1")
if ! command -v zsh >/dev/null; then
  echo "zsh is not installed (script/test installs it)"
  exit 77
fi

zsh -n "$function"

# compinit reads the #compdef line of every function on $fpath; ask it which
# function it bound to the command.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$function" "$scratch/"
bound=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- "$_comps[zav_ctrl]"' \
  zsh "$scratch")
if [[ $bound != _zav_ctrl ]]; then
  echo "FAIL: compinit bound zav_ctrl to [$bound], expected [_zav_ctrl]"
  exit 1
fi
# Completes each line in an interactive zsh on a pseudo-terminal, as a user's
# TAB would, and prints what the completion offers for it on one line: every
# candidate that compadd keeps for the word under the cursor.
cat >"$scratch/drive.zsh" <<'EOF'
zmodload zsh/zpty
dir=$1 log=$2
shift 2
zpty -b z zsh -f -i
zpty -w z "fpath=($dir \$fpath); autoload -Uz compinit; compinit -u -D; unsetopt beep; PROMPT='READY> '
compadd() { local -a m; builtin compadd -O m \"\$@\"; (( \$#m )) && print -rl -- \"\${m[@]}\" >>$log; builtin compadd \"\$@\"; }
finished() { print -r -- '-- end' >>$log; BUFFER=; }; zle -N finished; bindkey '^T' finished"
zpty -r z out '*READY> '
for line in "$@"; do
  : >$log
  zpty -w -n z "$line"$'\t\x14'
  for i in {1..200}; do [[ $(<$log) == *'-- end' ]] && break; sleep 0.05; done
  [[ $(<$log) == *'-- end' ]] || { print -r -- "no answer for [$line]"; exit 1; }
  print -r -- "$(grep -vx -- '-- end' $log | LC_ALL=C sort -u | paste -sd' ')"
done
zpty -d z
EOF

# EXPECTED|LINE: the candidates, sorted, for the last word of LINE.
cases=(
  "add-client ping|zav_ctrl "
  "add-client|zav_ctrl a"
  "ping|zav_ctrl --socket=/s p"
  "add-client ping|zav_ctrl -- "
  # A word that begins with "-" is the global option or nothing, never a
  # command word.
  "--socket -socket|zav_ctrl -"
  "--socket|zav_ctrl --so"
  "|zav_ctrl --socket /s -"
  "|zav_ctrl -- -"
  # Nothing follows ping; add-client's options until each is given.
  "|zav_ctrl ping "
  "--token --uuid -token -uuid|zav_ctrl add-client -"
  "--token -token|zav_ctrl add-client --uuid u -"
)
lines=()
for c in "${cases[@]}"; do lines+=("${c#*|}"); done
if ! got=$(cd "$scratch" && timeout 60 zsh -f drive.zsh "$scratch" "$scratch/log" "${lines[@]}"); then
  echo "FAIL: driving zsh: $got"
  exit 1
fi
mapfile -t offered <<<"$got"
failures=0
for i in "${!cases[@]}"; do
  expected=${cases[i]%%|*}
  if [[ ${offered[i]-} != "$expected" ]]; then
    echo "FAIL: [${lines[i]}] offered [${offered[i]-}], expected [$expected]"
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]] || exit 1
echo "zsh completion parses, is bound to zav_ctrl and offers what the program takes"
