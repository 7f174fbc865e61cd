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
#   load-review.png   LOAD of a file that differs from the 0x82 device in a
#                     few fields: the question before anything is written
#   iq-plot.png       the I/Q table and its plot after a point was moved up
#
# The last two are reached over the accessibility bus (scripts/atspi-drive.py)
# as a screen reader would reach them: by names, not by positions.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" screenshots
# A session bus of its own, with the accessibility bus on it.
if [ -z "${ZEPHALINK_SCREENSHOT_BUS:-}" ]; then
  export ZEPHALINK_SCREENSHOT_BUS=1
  XDG_RUNTIME_DIR="$(mktemp -d)"
  export XDG_RUNTIME_DIR
  exec dbus-run-session -- "$0" "$@"
fi
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --target zephalink vxsim -j"$(nproc)"

out="$here/docs/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
xvfb=""
program=""
atspi=""
cleanup() {
  [ -n "$atspi" ] && kill "$atspi" 2>/dev/null || true
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/virtual-screen.sh
. "$here/scripts/virtual-screen.sh"
start_virtual_screen "$work/xvfb.log"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
atspi=$!
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# shot NAME SECONDS [program options...]: starts the program in $folder,
# waits, and saves its window. With $steps set: then drives it with those
# steps of scripts/atspi-drive.py and saves the window titled $title.
steps=()
title="ZEPHALINK"
shot() {
  local name="$1" seconds="$2"
  shift 2
  (cd "$folder" && exec "$here/build/bin/zephalink" -platform xcb "$@") >"$work/$name.log" 2>&1 &
  program=$!
  sleep "$seconds"
  if [ ${#steps[@]} -gt 0 ]; then
    /usr/bin/python3 "$here/scripts/atspi-drive.py" "${steps[@]}"
    sleep 1
  fi
  # The program's top-level window that is on screen (Qt keeps hidden
  # windows of the same name too).
  local id="" candidate
  for candidate in $(xwininfo -root -tree | awk -v t="\"$title" 'index($0, t) { print $1 }'); do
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

# A file that differs from the device in four fields, saved from a simulated
# device the command line changed first.
new_folder load-review
touch "$folder/firmware/manufacturer.txt"
state="$work/line7-state"
mkdir -p "$state"
(cd "$folder" && ZEPHALINK_VXSIM_OPTIONS="--state $state" "$here/build/bin/zephalink" --simulate 0x82 \
  --set frequencyKhz=530000 --set bandwidth=1 --set serviceId=12 --set serviceName=Line7 >/dev/null &&
  ZEPHALINK_VXSIM_OPTIONS="--state $state" "$here/build/bin/zephalink" --simulate 0x82 \
    --save config/line7 >/dev/null)
steps=(press:LOAD "text:File name:=line7.VX360SD" press:Open wait:Write)
title="Load Configuration"
shot load-review 8 --simulate 0x82

# dAmp of the last row selected in the table, then moved up three times on
# the plot: the table is written to the device as after an edit.
new_folder iq-plot
touch "$folder/firmware/manufacturer.txt"
steps=("cell:I/Q calibration:2:1" "focus:I/Q calibration plot" key:Up key:Up key:Up
  "read:I/Q calibration plot")
title="ZEPHALINK"
ZEPHALINK_VXSIM_OPTIONS="--hw 3" shot iq-plot 25 --simulate 0x78
