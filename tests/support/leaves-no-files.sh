#!/usr/bin/env bash
# Runs one test program with a temporary folder of its own and fails when the
# program fails or leaves anything in it: the folders tests make hold private
# keys and databases, and must go when the test ends.
#   leaves-no-files.sh PROGRAM [ARGS...]
set -uo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-leftovers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" "$@"
status=$?
[ "$status" -eq 0 ] || exit "$status"
left=$(find "$scratch" -mindepth 1 -maxdepth 1)
if [ -n "$left" ]; then
  echo "FAIL $1 left in the temporary folder:"
  echo "$left"
  exit 1
fi
