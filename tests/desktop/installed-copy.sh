#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed copy: the
# binary, the web-process extension, the .desktop file and the icon are there,
# and the installed app shows the demo web application (its self-check passes).
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kestrane share/applications/com.kestrane.Platform.desktop \
         share/icons/hicolor/scalable/apps/com.kestrane.Platform.svg; do
  [ -f "$prefix/$f" ] || { echo "installed-copy: missing $f" >&2; exit 1; }
done
ls "$prefix"/lib*/kestrane/web-extensions/*.so >/dev/null 2>&1 || ls "$prefix"/lib/*/kestrane/web-extensions/*.so >/dev/null 2>&1 ||
  { echo "installed-copy: the web-process extension is missing" >&2; exit 1; }
grep -q '^Exec=kestrane %U$' "$prefix/share/applications/com.kestrane.Platform.desktop"
# Started from the prefix, away from the build tree.
cd "$prefix"
"$here/run-under-xvfb.sh" "$prefix/bin/kestrane" --self-check --state "$prefix/state" --screenshot "$prefix/shot.png"
