#!/usr/bin/env bash
# Runs a command on a private Xvfb display, without a session bus, with its own
# XDG folders, and stops the display afterwards. Xvfb picks a free display
# itself (-displayfd), so tests may run in parallel.
set -uo pipefail
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-xvfb.XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
  echo "run-under-xvfb: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
# GL through GLX from the start. On Xvfb GTK's EGL attempt fails, and ending it
# unloads Mesa's software driver, which leaves behind 128 bytes it allocated once
# (a realloc under pthread_once) and kept in its own globals; LeakSanitizer then
# reports them, from a module it can no longer name, at the end of every run.
# GTK settles on GLX after that attempt anyway.
export GDK_DEBUG="${GDK_DEBUG:+$GDK_DEBUG,}gl-glx"
mkdir -p "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/run"
chmod 700 "$tmp/run"
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
"$@"
exit $?
