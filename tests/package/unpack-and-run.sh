#!/usr/bin/env bash
# Builds the Debian package from the build folder with CPack, unpacks it with
# dpkg-deb -x into a scratch folder, checks what it must hold, and runs the
# unpacked kestrane --version; lintian, where it is installed, reports no
# error and no warning.
#   unpack-and-run.sh BUILD_DIR EXPECTED_VERSION_LINE
set -euo pipefail
build=$1 expected=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/out/kestrane_*.deb)
dpkg-deb -x "$deb" "$scratch/root"
fail() { echo "package: $*" >&2; exit 1; }
for f in usr/bin/kestrane usr/share/applications/com.kestrane.Platform.desktop \
         usr/share/icons/hicolor/scalable/apps/com.kestrane.Platform.svg \
         usr/share/metainfo/com.kestrane.Platform.metainfo.xml \
         usr/share/doc/kestrane/copyright usr/share/doc/kestrane/changelog.Debian.gz \
         usr/share/man/man1/kestrane.1.gz \
         usr/share/locale/ar/LC_MESSAGES/kestrane.mo usr/share/locale/en/LC_MESSAGES/kestrane.mo; do
  [ -f "$scratch/root/$f" ] || fail "missing /$f"
done
extension=$(find "$scratch/root/usr" -path '*/kestrane/web-extensions/*.so' | head -1)
[ -n "$extension" ] || fail "the web-process extension is missing"
for binary in "$scratch/root/usr/bin/kestrane" "$extension"; do
  readelf -S -W "$binary" | grep -Eq ' \.(symtab|debug_info) ' && fail "$binary is not stripped"
done
dpkg-deb -f "$deb" Depends | grep -q 'libwebkitgtk-6.0' || fail "Depends does not name WebKitGTK: $(dpkg-deb -f "$deb" Depends)"
version=$("$scratch/root/usr/bin/kestrane" --version)
[ "$version" = "$expected" ] || fail "kestrane --version printed \"$version\", not \"$expected\""
# Debian's own checks: no error and no warning (informational tags are left).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
    { grep -v 'root privileges' "$scratch/lintian.log" >&2; fail "lintian reports errors or warnings"; }
fi
echo "$(basename "$deb"): $version"
