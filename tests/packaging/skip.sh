# shellcheck shell=bash
# Sourced by the packaging tests: each check ends the test as skipped
# (status 77, which ctest reports as such) when what it needs is missing.

# The commands named must be on PATH; script/test installs them all.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed"
      exit 77
    fi
  done
}

# The package is dated by the commit, so it needs the history.
need_git_checkout() {
  if ! git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
    echo "$1 is not a git checkout"
    exit 77
  fi
}
