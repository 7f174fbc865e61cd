#!/usr/bin/env bash
# Checks the Debian package that `cmake --build build --target package` made:
# lintian (no errors), the AppStream data, the desktop entry, the manual page,
# the files it must hold, and the simulator found by the installed program
# from another folder (run from the unpacked package; nothing is installed).
#   scripts/check-package.sh [PACKAGE.deb]     default: the one in build/
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" package

if [ $# -ge 1 ]; then
  deb="$1"
else
  debs=("$here"/build/zephalink_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "Expected one package in build/, found: ${debs[*]}" >&2
    exit 1
  fi
  deb="${debs[0]}"
fi
deb="$(realpath "$deb")"
status=0
fail() {
  echo "FAILED: $*" >&2
  status=1
}

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"

echo "== $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends Section

echo "== Files it must hold"
for path in usr/bin/zephalink usr/libexec/zephalink/vxsim \
  usr/share/applications/org.zephalink.zephalink.desktop \
  usr/share/metainfo/org.zephalink.zephalink.metainfo.xml \
  usr/share/icons/hicolor/48x48/apps/zephalink.png \
  usr/share/icons/hicolor/128x128/apps/zephalink.png \
  usr/share/icons/hicolor/scalable/apps/zephalink.svg \
  usr/share/man/man1/zephalink.1.gz \
  usr/share/doc/zephalink/README.md usr/share/doc/zephalink/copyright \
  usr/share/doc/zephalink/changelog.gz \
  usr/share/doc/zephalink/examples/99-zephalink-usb-serial.rules.example; do
  [ -e "$unpacked/$path" ] || fail "missing /$path"
done
dpkg-deb --field "$deb" Depends | grep -q 'libqt6core6' || fail "Depends does not name Qt"
# The udev rule is an example: nothing of the package changes how udev works.
if [ -n "$(find "$unpacked" -path '*/rules.d/*' -print -quit)" ]; then
  fail "an active udev rule is installed"
fi
# The I/Q table's plot: Qt Charts, found by the library the program links.
dpkg-deb --field "$deb" Depends | grep -q 'libqt6charts6' || fail "Depends does not name Qt Charts"

echo "== lintian"
# Errors fail the check; warnings are shown (the README lists those kept).
lintian --fail-on error --display-info --suppress-tags-from-file /dev/null "$deb" || fail lintian

echo "== appstreamcli validate"
appstreamcli validate --no-net \
  "$unpacked/usr/share/metainfo/org.zephalink.zephalink.metainfo.xml" || fail "AppStream data"

echo "== desktop-file-validate"
desktop-file-validate "$unpacked/usr/share/applications/org.zephalink.zephalink.desktop" ||
  fail "desktop entry"

echo "== manual page"
warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$unpacked/usr/share/man/man1/zephalink.1.gz" 2>&1 >/dev/null)"
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  fail "manual page warnings"
fi

echo "== the installed program finds its simulator from another folder"
out="$(cd "$unpacked/.." && QT_QPA_PLATFORM=offscreen timeout 60 \
  "$unpacked/usr/bin/zephalink" --identify --simulate 0x82 2>&1)" || fail "--simulate: $out"
echo "$out"
grep -q ' type 0x82 ' <<<"$out" || fail "no simulated device"

exit $status
