#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks its control fields,
# contents, licence, changelog and time stamps, has lintian judge it, and
# unpacks it into a scratch root to run the program there.
#   deb_test.sh <build dir> <project version> <source dir>
set -euo pipefail
build=$(realpath "$1")
version=$2
source=$(realpath "$3")
# shellcheck source=tests/packaging/skip.sh
. "$(dirname "$0")/skip.sh"
need_tools dpkg-deb dpkg-architecture dpkg-parsechangelog readelf lintian git python3
need_git_checkout "$source"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# As script/package runs it: SOURCE_DATE_EPOCH unset, so the commit dates it.
unset SOURCE_DATE_EPOCH
epoch=$(git -C "$source" log -1 --format=%ct)
"$source/dist/deb/make-deb" "$build" "$scratch/out" >"$scratch/made" 2>"$scratch/make.log" || {
  cat "$scratch/make.log"
  exit 1
}
# Packaged for what the build's compiler targets, which a cross build
# makes another machine than this one.
triplet=$("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" -dumpmachine)
arch=$(dpkg-architecture -t"$triplet" -qDEB_HOST_ARCH 2>/dev/null)
deb=$scratch/out/zav-ctrl_${version}_${arch}.deb
[[ -f $deb && $(cat "$scratch/made") == "$deb" ]] || {
  ls "$scratch/out"
  echo "FAIL: make-deb printed $(cat "$scratch/made"), expected $deb"
  exit 1
}

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == zav-ctrl ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), project version $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == admin ]] || fail "Section: $(field Section)"
# A name and an address that mail could reach: not this host's.
maintainer=$(field Maintainer)
[[ $maintainer =~ ^[^\<\>]+\ \<[^@\<\>]+@([a-z0-9-]+\.)+[a-z]+\>$ && $maintainer != *@localhost* ]] ||
  fail "Maintainer: $maintainer"
description=$(field Description)
summary=${description%%$'\n'*}
[[ $summary == "command-line client for the zav service's control socket" ]] || fail "summary: $summary"
# A long description: more lines after the summary, each short enough for
# dpkg and apt to show as they are.
(($(wc -l <<<"$description") >= 3)) || fail "no long description: $description"
if awk 'length > 80 { bad = 1 } END { exit !bad }' <<<"$description"; then
  fail "a description line is over 80 characters"
fi
dpkg-deb -I "$deb" >"$scratch/info"
grep -q '^ Package: zav-ctrl$' "$scratch/info" || fail "dpkg-deb -I shows no Package line"

# The dependencies are computed from what the binary links: none for the
# static PIE, the shared libraries' packages for a dynamic build.
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
# readelf's output is held before grep -q reads it: a grep that stops at its
# match would fail the pipeline by readelf's SIGPIPE.
dynamic=$(readelf -d "$root/usr/bin/zav_ctrl")
static=1
grep -q '(NEEDED)' <<<"$dynamic" && static=0
depends=$(field Depends)
# A sanitizer build links the sanitizers' own runtimes, whose packages
# dpkg-shlibdeps names without a version; nobody ships one.
sanitized=0
grep -qE 'Shared library: \[lib(a|ub)san' <<<"$dynamic" && sanitized=1
if ((static)); then
  [[ -z $depends ]] || fail "a static binary with Depends: $depends"
elif ((sanitized)); then
  [[ $depends == *libc6* ]] || fail "a sanitizer build's Depends name no libc6: $depends"
else
  # Exactly the packages of the libraries it names, under the names the
  # target's users install (libc6, never the cross toolchain's
  # libc6-armhf-cross), each at a version.
  wanted=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" |
    sed 's/^libstdc++\.so\.6$/libstdc++6/; s/^libgcc_s\.so\.1$/libgcc-s1/; s/^lib[cm]\.so\.6$/libc6/; s/^ld.*\.so\.[0-9]*$/libc6/' | LC_ALL=C sort -u)
  got=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | LC_ALL=C sort -u)
  [[ $got == "$wanted" ]] || fail "Depends: [$depends], for the libraries of packages [${wanted//$'\n'/ }]"
  [[ $(tr ',' '\n' <<<"$depends" | grep -cv ' (>= ') == 0 ]] || fail "Depends without versions: [$depends]"
fi

# The contents: exactly the operator's files, the manual page compressed as
# Debian keeps it, the licence and changelog where Debian looks for them.
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $NF }' | LC_ALL=C sort)
expected="-rw-r--r-- ./usr/share/bash-completion/completions/zav_ctrl
-rw-r--r-- ./usr/share/doc/zav-ctrl/changelog.gz
-rw-r--r-- ./usr/share/doc/zav-ctrl/copyright
-rw-r--r-- ./usr/share/man/man1/zav_ctrl.1.gz
-rw-r--r-- ./usr/share/zsh/site-functions/_zav_ctrl
-rwxr-xr-x ./usr/bin/zav_ctrl"
# lintian overrides: the static PIE's, and a dynamic build's where it
# imports a checked function that lintian does not count.
fortified=0
grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$(readelf --dyn-syms -W "$root/usr/bin/zav_ctrl")" && fortified=1
((static || fortified)) && expected+=$'\n-rw-r--r-- ./usr/share/lintian/overrides/zav-ctrl'
expected=$(LC_ALL=C sort <<<"$expected")
if [[ $got != "$expected" ]]; then
  fail "package contents differ"
  diff <(echo "$expected") <(echo "$got") || true
fi
dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -qvx 'root/root' && fail "files not owned by root"

# Every entry, and the archive's own members, carry the commit's time; none
# the time of the build.
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
for part in --fsys-tarfile --ctrl-tarfile; do
  dpkg-deb "$part" "$deb" | TZ=UTC tar -tv --full-time | awk -v stamp="$stamp" '$4 " " $5 != stamp' >"$scratch/times"
  [[ -s $scratch/times ]] && fail "entries not dated $stamp by $part: $(head -3 "$scratch/times")"
done
# The ar container's members: the header's time field, in decimal seconds.
python3 - "$deb" "$epoch" <<'EOF' || fail "ar members not dated $stamp"
import sys
data, pos, epoch = open(sys.argv[1], "rb").read(), 8, int(sys.argv[2])
while pos < len(data):
    header = data[pos : pos + 60]
    if int(header[16:28]) != epoch:
        sys.exit(f"{header[:16].decode().strip()} dated {int(header[16:28])}")
    pos += 60 + int(header[48:58]) + int(header[48:58]) % 2
EOF

# The licence in Debian's machine-readable form, its terms those of LICENSE.
copyright=$root/usr/share/doc/zav-ctrl/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "copyright names no Expat (MIT) licence"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$copyright" || fail "copyright notice differs from LICENSE"
terms=$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[[ $terms == "$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")" ]] || fail "licence terms differ from LICENSE"

# The changelog parses, and names this version, this maintainer and the
# commit's date.
gzip -dc "$root/usr/share/doc/zav-ctrl/changelog.gz" >"$scratch/changelog"
parsed() { dpkg-parsechangelog -l "$scratch/changelog" -S "$1"; }
[[ $(parsed Source) == zav-ctrl && $(parsed Version) == "$version" ]] ||
  fail "changelog is for $(parsed Source) $(parsed Version)"
[[ $(parsed Maintainer) == "$maintainer" ]] || fail "changelog maintainer: $(parsed Maintainer)"
[[ $(parsed Timestamp) == "$epoch" ]] || fail "changelog dated $(parsed Date), the commit $stamp"

# A sanitizer build is a test build that nobody ships: the sanitizers keep
# source paths for their reports and turn _FORTIFY_SOURCE off, so the
# package's last two checks hold for the others only.
if ((sanitized)); then
  echo "a sanitizer build: no exact Depends, lintian and build path checks"
else
  # Nothing names the folders it was built in: not the package's files, not
  # its control data, not the binary in the build tree.
  dpkg-deb -e "$deb" "$scratch/control"
  for where in "$root" "$scratch/control" "$build/cmd/zav_ctrl/zav_ctrl"; do
    for path in "$source" "$build"; do
      grep -rlF -- "$path" "$where" && fail "$path is written in $where"
    done
  done

  # lintian, with the default profile: not an error, not a warning, not even
  # an informational tag (an unused override would be one).
  if ! lintian --fail-on error,warning -I "$deb" >"$scratch/lintian" 2>&1 ||
    grep -qE '^[A-Z]: ' "$scratch/lintian"; then
    fail "lintian objects"
    cat "$scratch/lintian"
  fi
fi

# Run what was unpacked.
gzip -dc "$root/usr/share/man/man1/zav_ctrl.1.gz" | grep -q '^\.SH SECURITY' || fail "the manual page does not unpack"
status=0
# shellcheck disable=SC2086  # the wrapper's words, an emulator for another machine's program
${ZAV_CTRL_WRAPPER:-} "$root/usr/bin/zav_ctrl" ping extra >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[[ $status == 1 ]] || fail "unpacked zav_ctrl exited $status, expected 1"
[[ -s $scratch/stdout ]] && fail "unpacked zav_ctrl wrote to stdout"
grep -qx 'zav_ctrl: usage: zav_ctrl \[--socket path\] ping | .*' "$scratch/stderr" ||
  fail "unpacked zav_ctrl said: $(cat "$scratch/stderr")"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") is complete"
