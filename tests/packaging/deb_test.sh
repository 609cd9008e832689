#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks its control fields
# and contents, unpacks it into a scratch root and runs the program there.
#   deb_test.sh <build dir> <project version>
set -euo pipefail
build=$(realpath "$1")
version=$2
for tool in cpack dpkg-deb readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
arch=$(dpkg --print-architecture)
deb=$scratch/out/zav-ctrl_${version}_${arch}.deb
[[ -f $deb ]] || {
  ls "$scratch/out"
  echo "FAIL: no package named $(basename "$deb")"
  exit 1
}

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == zav-ctrl ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), project version $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == admin ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *@* ]] || fail "Maintainer: $(field Maintainer)"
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

# The contents: exactly the operator's files, the manual page compressed as
# Debian keeps it.
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $NF }' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<'EOF'
-rw-r--r-- ./usr/share/bash-completion/completions/zav_ctrl
-rw-r--r-- ./usr/share/man/man1/zav_ctrl.1.gz
-rw-r--r-- ./usr/share/zsh/site-functions/_zav_ctrl
-rwxr-xr-x ./usr/bin/zav_ctrl
EOF
)
if [[ $got != "$expected" ]]; then
  fail "package contents differ"
  diff <(echo "$expected") <(echo "$got") || true
fi
dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -qvx 'root/root' && fail "files not owned by root"

# Unpack into a scratch root and run what was unpacked.
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
gzip -dc "$root/usr/share/man/man1/zav_ctrl.1.gz" | grep -q '^\.SH SECURITY' || fail "the manual page does not unpack"
status=0
"$root/usr/bin/zav_ctrl" ping extra >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[[ $status == 1 ]] || fail "unpacked zav_ctrl exited $status, expected 1"
[[ -s $scratch/stdout ]] && fail "unpacked zav_ctrl wrote to stdout"
grep -qx 'zav_ctrl: usage: zav_ctrl \[--socket path\] ping | .*' "$scratch/stderr" ||
  fail "unpacked zav_ctrl said: $(cat "$scratch/stderr")"

# The dependencies are computed from what the binary links: none for the
# static PIE, the shared libraries' packages for a dynamic build.
needed=$(readelf -d "$root/usr/bin/zav_ctrl" | grep -c '(NEEDED)' || true)
depends=$(field Depends)
if ((needed == 0)); then
  [[ -z $depends ]] || fail "a static binary with Depends: $depends"
else
  [[ $depends == *libc6* ]] || fail "a dynamic binary needs $needed libraries, but Depends is [$depends]"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb") is complete"
