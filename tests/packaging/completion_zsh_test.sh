#!/usr/bin/env bash
# The zsh completion function parses, and compinit binds it to zav_ctrl.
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
echo "zsh completion parses and is bound to zav_ctrl"
