#!/usr/bin/env bash
# Two builds of the musl tarballs from the same sources, as different as two
# builders' would be, give the same tarballs, byte for byte.
#   tarball_reproducible_test.sh <source dir>
# The sources are the checkout's files as they stand (tracked and new ones,
# not ignored ones), so that uncommitted work is what is judged; each copy
# installs Zig's toolchain of its own, and builds with caches of its own.
set -euo pipefail
source=$(realpath "$1")
# shellcheck source=tests/packaging/skip.sh
. "$(dirname "$0")/skip.sh"
# shellcheck source=tests/packaging/sources.sh
. "$(dirname "$0")/sources.sh"
need_tools git cmake npm
need_git_checkout "$source"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

date_by_commit "$source"

# The second: a folder of another length, sources dated 2001, umask 077,
# another time zone and locale, started later.
build() { # <sources> <umask> <time zone> <locale>
  (
    cd "$1"
    umask "$2"
    export TZ=$3 LC_ALL=$4
    script/tarball
  ) >"$1.log" 2>&1 || {
    cat "$1.log"
    return 1
  }
}
a=$scratch/a
b=$scratch/a-folder-of-another-length/zav_ctrl
copy_sources "$source" "$a"
copy_sources "$source" "$b"
find "$b" -exec touch -h -d 2001-02-03T04:05:06Z {} +
build "$a" 022 UTC C &
first=$!
sleep 2
build "$b" 077 Pacific/Kiritimati C.UTF-8 &
second=$!
status=0
wait "$first" || status=1
wait "$second" || status=1
((status == 0)) || exit 1

failures=0
for arch in amd64 arm64; do
  one=("$a/build-tarball/$arch"/*.tar.gz)
  two=("$b/build-tarball/$arch"/*.tar.gz)
  if ! cmp "${one[0]}" "${two[0]}"; then
    echo "FAIL: the two builds give different $arch tarballs"
    diff <(tar tzvf "${one[0]}") <(tar tzvf "${two[0]}") || true
    failures=$((failures + 1))
  else
    echo "$arch: $(basename "${one[0]}") $(sha256sum <"${one[0]}" | cut -c1-16)"
  fi
done
((failures == 0))
