#!/usr/bin/env bash
# Two builds of the same sources, as different as two builders' would be,
# give the same zav_ctrl binary and the same .deb, byte for byte.
#   reproducible_test.sh <source dir> [cmake option...]
# The options (a cross build's compilers) go to both builds.
# The sources are the checkout's files as they stand (tracked and new ones,
# not ignored ones), so that uncommitted work is what is judged.
set -euo pipefail
source=$(realpath "$1")
shift
options=("$@")
# shellcheck source=tests/packaging/skip.sh
. "$(dirname "$0")/skip.sh"
# shellcheck source=tests/packaging/sources.sh
. "$(dirname "$0")/sources.sh"
need_tools git cmake dpkg-deb
need_git_checkout "$source"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

date_by_commit "$source"

# How the second build differs from the first, one way per line:
#   a longer folder, and the build folder outside the sources, not in them;
#   sources dated 2001 rather than now;
#   umask 077 rather than 022, so every file it writes is private;
#   another time zone and locale;
#   started two seconds later, so no time of the build can coincide.
build() { # <sources> <build folder> <umask> <time zone> <locale>
  (
    cd "$1"
    umask "$3"
    export TZ=$4 LC_ALL=$5
    cmake -S . -B "$2" -DCMAKE_BUILD_TYPE=Release -DZAV_CTRL_TESTS=OFF "${options[@]}" >/dev/null
    cmake --build "$2" -j2 --target zav_ctrl >/dev/null
    dist/deb/make-deb "$2" "$2/package" >/dev/null
  ) >"$2.log" 2>&1 || {
    cat "$2.log"
    return 1
  }
}
a=$scratch/a
b=$scratch/a-folder-of-another-length/zav_ctrl
copy_sources "$source" "$a"
copy_sources "$source" "$b"
find "$b" -exec touch -h -d 2001-02-03T04:05:06Z {} +

build "$a" "$a/build" 022 UTC C &
first=$!
sleep 2
build "$b" "$scratch/out-of-tree" 077 Pacific/Kiritimati C.UTF-8 &
second=$!
status=0
wait "$first" || status=1
wait "$second" || status=1
((status == 0)) || exit 1

failures=0
compare() { # <what> <first file> <second file>
  if ! cmp "$2" "$3"; then
    echo "FAIL: the two builds give different $1"
    failures=$((failures + 1))
  fi
}
compare "zav_ctrl binaries" "$a/build/cmd/zav_ctrl/zav_ctrl" "$scratch/out-of-tree/cmd/zav_ctrl/zav_ctrl"
debs=("$a"/build/package/*.deb "$scratch"/out-of-tree/package/*.deb)
compare packages "${debs[0]}" "${debs[1]}"
if ((failures > 0)); then
  diff <(dpkg-deb -I "${debs[0]}"; dpkg-deb -c "${debs[0]}") <(dpkg-deb -I "${debs[1]}"; dpkg-deb -c "${debs[1]}") || true
  exit 1
fi
echo "two builds, one binary and one package: $(sha256sum <"${debs[0]}" | cut -c1-16)"
