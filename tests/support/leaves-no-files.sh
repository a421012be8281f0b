#!/usr/bin/env bash
# Runs one test program with a temporary folder of its own and fails when the
# program leaves anything in it: the folders tests make hold private keys and
# databases, and must go when the test ends.
#   leaves-no-files.sh PROGRAM [ARGS...]
set -uo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-leftovers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" "$@" >"$scratch.log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL $*: exit $status"
  cat "$scratch.log"
  rm -f "$scratch.log"
  exit 1
fi
rm -f "$scratch.log"
left=$(find "$scratch" -mindepth 1 -maxdepth 1)
if [ -n "$left" ]; then
  echo "FAIL $* left in the temporary folder:"
  echo "$left"
  exit 1
fi
echo "ok   $* left nothing behind"
