#!/usr/bin/env bash
# Makes the README's screenshots again: the program against the simulated
# device on a virtual screen (Xvfb), one copy of the sample working folder
# per picture.
#   scripts/screenshots.sh         writes docs/screenshots/*.png
#
#   connected.png     a 0x82 device connected: the form
#   manufacturer.png  manufacturer mode on a 0x78 device of hardware 3: the
#                     lower strip with the I/Q calibration table
#   upgrade.png       a newer image package than the device runs, sent at
#                     the line's real pace: the upgrade in progress
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" screenshots
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --target zephalink vxsim -j"$(nproc)"

out="$here/docs/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
xvfb=""
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.2
done
unset QT_QPA_PLATFORM

# shot NAME SECONDS [program options...]: starts the program in $folder,
# waits, and saves its window.
shot() {
  local name="$1" seconds="$2"
  shift 2
  (cd "$folder" && exec "$here/build/bin/zephalink" -platform xcb "$@") >"$work/$name.log" 2>&1 &
  program=$!
  sleep "$seconds"
  # The program's top-level window that is on screen (Qt keeps hidden
  # windows of the same name too).
  local id="" candidate
  for candidate in $(xwininfo -root -tree | awk '/"ZEPHALINK/ { print $1 }'); do
    if xwininfo -id "$candidate" | grep -q 'Map State: IsViewable'; then
      id="$candidate"
      break
    fi
  done
  if [ -z "$id" ]; then
    echo "$name: no window" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  import -window "$id" -strip "$work/$name.png"
  convert "$work/$name.png" -strip -define png:compression-level=9 "$out/$name.png"
  kill "$program"
  wait "$program" || true
  program=""
  echo "$out/$name.png"
}

new_folder() {
  folder="$work/$1"
  cp -r "$here/sample" "$folder"
}

new_folder connected
shot connected 8 --simulate 0x82

new_folder manufacturer
touch "$folder/firmware/manufacturer.txt"
# The first connection brings the components up to date and restarts the
# device; the form comes after the reconnection.
ZEPHALINK_VXSIM_OPTIONS="--hw 3" shot manufacturer 25 --simulate 0x78

# Release 2.4 for the 0x82 device, which runs 2.3: 64 KiB that announce it.
new_folder upgrade
image="$work/image.bin"
{
  printf 'VXSIM-RELEASE=24\n'
  head -c 65536 /dev/zero | tr '\0' 'Z'
} >"$image"
md5="$(md5sum "$image" | cut -c1-32 | tr a-f A-F)"
mv "$image" "$folder/firmware/VX360SDH1_24_$md5.bin"
ZEPHALINK_VXSIM_OPTIONS="--baud 115200 --pace-input" shot upgrade 5 --simulate 0x82
