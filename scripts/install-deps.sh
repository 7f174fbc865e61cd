#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are
# missing. Runs apt-get as root, or through sudo.
#
#   scripts/install-deps.sh                  the build and the tests
#   scripts/install-deps.sh fuzz package     ... and the named extras:
#     fuzz         clang with libFuzzer and its sanitizer runtimes (fuzz/)
#     package      the Debian package build and its checks (lintian, AppStream,
#                  desktop entry, man page)
#     screenshots  Xvfb and ImageMagick for scripts/screenshots.sh
set -euo pipefail

# Qt Charts draws the I/Q table; its CMake files need Qt6OpenGL's, which
# Debian's qt6-charts-dev does not bring along.
packages=(cmake g++ make pkg-config qt6-base-dev qt6-serialport-dev qt6-multimedia-dev qt6-charts-dev libqt6opengl6-dev libgl-dev fonts-dejavu-core xvfb)
for group in "$@"; do
  case "$group" in
    build) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    package) packages+=(dpkg-dev fakeroot file lintian appstream desktop-file-utils man-db groff-base gzip) ;;
    screenshots) packages+=(xvfb x11-utils imagemagick) ;;
    *)
      echo "Unknown group of packages: $group (build, fuzz, package, screenshots)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Missing packages (${missing[*]}) and neither root nor sudo is available." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
