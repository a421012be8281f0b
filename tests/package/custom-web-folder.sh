#!/usr/bin/env bash
# The package of an app built with its own web folder (KESTRANE_WEB_DIR): the
# desktop app alone is configured and built in a scratch folder with the
# fixture folder, packaged with CPack and unpacked. Its binary holds the
# folder's files and none of the demo's, and refuses --self-check (which runs
# the demo).
#   custom-web-folder.sh SOURCE_DIR WEB_FOLDER
set -euo pipefail
src=$1 web=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-custom-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "custom web folder: $*" >&2; exit 1; }
step() {
  local log=$1
  shift
  "$@" >"$scratch/$log" 2>&1 || { tail -40 "$scratch/$log" >&2; fail "$* failed"; }
}
step configure.log cmake -S "$src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_SIM=OFF \
  "-DKESTRANE_WEB_DIR=$web"
step build.log cmake --build "$scratch/build"
step cpack.log bash -c "cd '$scratch/build' && cpack -G DEB -B '$scratch/out'"
deb=$(ls "$scratch"/out/kestrane_*.deb)
dpkg-deb -x "$deb" "$scratch/root"
binary="$scratch/root/usr/bin/kestrane"
grep -qF '<p>fixture</p>' "$binary" || fail "the binary does not hold the web folder's index.html"
# Texts of the demo's page, script and style sheet.
for demo in 'تجربة الجسر' 'The demo web application' 'header { background: #17324d;'; do
  grep -qF -- "$demo" "$binary" && fail "the binary holds the demo (\"$demo\")"
done
set +e
"$binary" --self-check --state "$scratch/state" >"$scratch/self-check.out" 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "--self-check exited $status, not 2: $(cat "$scratch/self-check.out")"
grep -q '^kestrane: --self-check runs the demo, which this build does not bundle$' "$scratch/self-check.out" ||
  fail "--self-check said: $(cat "$scratch/self-check.out")"
echo "$(basename "$deb"): the web folder and no demo"
