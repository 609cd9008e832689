#!/usr/bin/env bash
# cmake --install into a scratch DESTDIR lays out exactly the operator's
# files, with the right modes, and the installed program runs.
#   install_test.sh <build dir> <source dir>
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/zav >"$scratch/log"

# The whole tree, with modes: nothing more (no developer tools), nothing less.
got=$(cd "$scratch/root" && find . -type f -printf '%m %p\n' | LC_ALL=C sort)
expected="644 ./opt/zav/share/bash-completion/completions/zav_ctrl
644 ./opt/zav/share/man/man1/zav_ctrl.1
644 ./opt/zav/share/zsh/site-functions/_zav_ctrl
755 ./opt/zav/bin/zav_ctrl"
expected=$(LC_ALL=C sort <<<"$expected")
if [[ $got != "$expected" ]]; then
  echo "FAIL: installed tree differs"
  diff <(echo "$expected") <(echo "$got") || true
  exit 1
fi

# The files are the ones in the checkout, the completion renamed.
root=$scratch/root/opt/zav
cmp "$source/dist/man/zav_ctrl.1" "$root/share/man/man1/zav_ctrl.1"
cmp "$source/dist/completion/zav_ctrl.bash" "$root/share/bash-completion/completions/zav_ctrl"
cmp "$source/dist/completion/_zav_ctrl" "$root/share/zsh/site-functions/_zav_ctrl"

# The installed program runs: with no arguments it refuses with its usage.
status=0
# shellcheck disable=SC2086  # the wrapper's words, an emulator for another machine's program
${ZAV_CTRL_WRAPPER:-} "$root/bin/zav_ctrl" >"$scratch/out" 2>"$scratch/err" || status=$?
if [[ $status != 1 || -s $scratch/out ]] || ! grep -qx 'zav_ctrl: usage: zav_ctrl .*' "$scratch/err"; then
  echo "FAIL: installed zav_ctrl: status $status, stderr: $(cat "$scratch/err")"
  exit 1
fi
echo "install tree is complete"
