#!/usr/bin/env bash
# The station with four simulated devices, reached over the accessibility bus
# (AT-SPI) on a virtual screen: two 0x82 devices a release behind, one of them
# refusing every configuration write, and two 0x78 devices whose components
# are older than the sample's; the lines paced at 9600 baud (the 0x78s at
# 2400) so that the run can be watched. scripts/station-a11y.py presses "Start" and reads the tiles
# back; the screenshots go to docs/screenshots/station-*.png and the results
# files are printed.
#   scripts/station-demo.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" screenshots accessibility
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --target zephalink vxsim -j"$(nproc)"

out="$here/docs/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/virtual-screen.sh
. "$here/scripts/virtual-screen.sh"
start_virtual_screen "$work/xvfb.log"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

folder="$work/line"
cp -r "$here/sample" "$folder"
# The line's configuration of each family: the simulator's own, with the
# line's service name and logo.
for family in 0x82 0x78; do
  (cd "$folder" && "$here/build/bin/zephalink" --simulate "$family" --save "$folder/config/line-$family.json") >/dev/null
  python3 - "$folder/config/line-$family.json" <<'PY'
import json, sys
path = sys.argv[1]
document = json.load(open(path))
document["config"]["serviceName"] = "LINE 7"
if "logoName" in document["config"]:
    document["config"]["logoName"] = "ZEPHA.dg1"
json.dump(document, open(path, "w"), indent=1)
PY
done

# A session bus of its own, with the accessibility bus it starts; Qt joins
# it when asked to always.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export ZEPHALINK_VXSIM_OPTIONS="--baud 9600 --pace-input --restart-ms 1500"
dbus-run-session -- bash -c '
  set -euo pipefail
  cd "$1"
  "$2/build/bin/zephalink" -platform xcb --station \
    --simulate "0x82 --sw 22" \
    --simulate "0x78 --baud 2400" \
    --simulate "0x82 --sw 22 --fault refuse@cmd=0x50" \
    --simulate "0x78 --baud 2400" >"$3/program.log" 2>&1 &
  program=$!
  status=0
  # The system Python: python3-pyatspi is installed for it.
  /usr/bin/python3 "$2/scripts/station-a11y.py" --out "$4" \
    --config82 "$1/config/line-0x82.json" --config78 "$1/config/line-0x78.json" || status=$?
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  exit $status
' demo "$folder" "$here" "$work" "$out"

for results in "$folder"/station-*.csv; do
  echo "== $results"
  cat "$results"
done
