#!/usr/bin/env bash
# Ctrl+R and F5 reload the page, and load the start page again in place of a
# document that is not the application's, and Ctrl+Q quits the app with status
# 0: keys typed with xdotool (XTEST) into the app's window on this test's Xvfb
# display (run it under run-under-xvfb.sh); each load of the start page prints
# one console line.
#   reload-keys.sh KESTRANE
set -uo pipefail
kestrane=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-keys.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
"$kestrane" --url "data:text/html,<script>console.log('[test] loaded')</script><p>keys</p>" --state "$scratch/state" \
  --console --exit-after 60 >"$scratch/out" 2>&1 &
pid=$!
# loads N: waits up to 15 s for the page's Nth load.
loads() {
  for _ in $(seq 150); do
    [ "$(grep -c '^\[log\] \[test\] loaded$' "$scratch/out")" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
fail() {
  echo "reload-keys: $*" >&2
  sed 's/^/  app: /' "$scratch/out" >&2
  exit 1
}
loads 1 || fail "the page never loaded"
xdotool search --sync --name '^Kestrane$' >/dev/null || fail "no window"
xdotool key ctrl+r
loads 2 || fail "Ctrl+R did not reload"
xdotool key F5
loads 3 || fail "F5 did not reload"
sleep 1
[ "$(grep -c '^\[log\] \[test\] loaded$' "$scratch/out")" -eq 3 ] || fail "more loads than keys"
xdotool key ctrl+q
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not quit"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "Ctrl+Q quit with status $status"
# Nor a warning on the way out (GLib's, should the app leave the bus unregistered).
grep -qi 'warning\|critical' "$scratch/out" && fail "quitting printed a warning"

# A start page that leaves for about:blank: the keys load the start page again,
# not the blank one.
"$kestrane" --url "data:text/html,<script>console.log('[test] loaded'); setTimeout(() => location.href = 'about:blank', 200)</script>" \
  --state "$scratch/state" --console --exit-after 60 >"$scratch/out" 2>&1 &
pid=$!
loads 1 || fail "the leaving page never loaded"
sleep 1
xdotool search --sync --name '^Kestrane$' >/dev/null || fail "no window"
xdotool key F5
loads 2 || fail "F5 on about:blank did not load the start page"
sleep 1
xdotool key ctrl+r
loads 3 || fail "Ctrl+R on about:blank did not load the start page"
echo "reload-keys: Ctrl+R and F5 each reloaded once, Ctrl+Q quit, and the keys load the start page in place of about:blank"
