# shellcheck shell=bash
# Sourced by the reproducibility tests, which build copies of the sources.

# Copies the checkout $1's files as they stand, tracked and new ones but
# not ignored ones, into $2, so that uncommitted work is what is judged.
copy_sources() {
  mkdir -p "$2"
  git -C "$1" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $1/$f ]] && printf '%s\0' "$f"; done |
    tar -C "$1" --null -T - -c | tar -C "$2" -x
}

# What the packaging scripts take when SOURCE_DATE_EPOCH is unset, from the
# checkout $1: the copies have no history of their own to take it from.
date_by_commit() {
  SOURCE_DATE_EPOCH=$(git -C "$1" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
}
