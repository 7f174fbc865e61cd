#!/usr/bin/env bash
# Provisions every device on the given ports, the way a production line would:
#
#   1. zephalink --all --wait 30 --upgrade      firmware from firmware/, waits
#                                               for each device to come back
#   2. zephalink --all --load site-{family}.json  the site's configuration
#   3. zephalink --all --load ... --make-default  made the default
#   4. zephalink --all --read --json | jq         one line per device
#
# Usage:
#   scripts/provision.sh [--site FILE] PORT...   in the working folder (firmware/,
#                                                 logos/, journal.jsonl); FILE may
#                                                 hold {family} (default
#                                                 site-{family}.json)
#   scripts/provision.sh --demo                   against four simulated devices in
#                                                 a temporary working folder: two
#                                                 0x82 (one at 2.2), a 0x78 at 1.0,
#                                                 and a 0x82 that refuses every
#                                                 configuration write
#
# ZEPHALINK and VXSIM name the programs (default: build/bin/ of this tree when
# it has them, otherwise zephalink from PATH and /usr/libexec/zephalink/vxsim).
# Each step's exit status is printed; the script exits with the worst of them
# in the program's order (0 < 3 < 4 < 2 < 1 < 5 < 130).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
zephalink="${ZEPHALINK:-}"
vxsim="${VXSIM:-}"
if [ -z "$zephalink" ]; then
  if [ -x "$here/build/bin/zephalink" ]; then zephalink="$here/build/bin/zephalink"; else zephalink=zephalink; fi
fi
if [ -z "$vxsim" ]; then
  if [ -x "$here/build/bin/vxsim" ]; then vxsim="$here/build/bin/vxsim"; else vxsim=/usr/libexec/zephalink/vxsim; fi
fi
if ! command -v jq >/dev/null 2>&1; then
  echo "provision.sh needs jq (apt install jq)." >&2
  exit 2
fi

site='site-{family}.json'
demo=0
ports=()
while [ $# -gt 0 ]; do
  case "$1" in
    --site) site="$2"; shift 2 ;;
    --demo) demo=1; shift ;;
    -h|--help) sed -n '2,27p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) ports+=("$1"); shift ;;
  esac
done

rank() { # the program's order of outcomes, best first
  case "$1" in 0) echo 0 ;; 3) echo 1 ;; 4) echo 2 ;; 2) echo 3 ;; 1) echo 4 ;; 5) echo 5 ;; 130) echo 7 ;; *) echo 6 ;; esac
}
worst=0
note() { # step name, status
  echo "== $1: exit $2"
  if [ "$(rank "$2")" -gt "$(rank "$worst")" ]; then worst="$2"; fi
}

sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null; done
  if [ "$demo" = 1 ] && [ -n "${work:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

if [ "$demo" = 1 ]; then
  work="$(mktemp -d)"
  cd "$work" || exit 2
  mkdir -p firmware logos
  cp "$here/sample/firmware/"*.bin firmware/
  cp -r "$here/sample/firmware/H1" firmware/
  start() { # link name, simulator options...
    local link="$work/$1"
    shift
    "$vxsim" --link "$link" --restart-ms 2000 "$@" >/dev/null 2>&1 &
    sims+=("$!")
    ports+=("$link")
  }
  start ttyVX0 --type 0x82 --sw 22
  start ttyVX1 --type 0x82
  start ttyVX2 --type 0x78 --sw 10
  start ttyVX3 --type 0x82 --fault refuse@cmd=0x50
  for link in "${ports[@]}"; do
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  done
  # The site: the device's own configuration, with the site's frequency
  # and service name.
  "$zephalink" --port "$work/ttyVX1" --save site-0x82.json >/dev/null 2>&1
  "$zephalink" --port "$work/ttyVX2" --save site-0x78.json >/dev/null 2>&1
  for family in 0x82 0x78; do
    jq '.config.frequencyKhz = 522000 | .config.serviceName = "SITE"' "site-$family.json" >site.tmp &&
      mv site.tmp "site-$family.json"
  done
  echo "== working folder $work, ports: ${ports[*]}"
fi

if [ ${#ports[@]} -eq 0 ]; then
  echo "No port given (see --help)." >&2
  exit 2
fi
each=()
for port in "${ports[@]}"; do each+=(--port "$port"); done

"$zephalink" "${each[@]}" --all --json --wait 30 --upgrade | jq -c '{port, exit, result, error}'
note "upgrade" "${PIPESTATUS[0]}"
"$zephalink" "${each[@]}" --all --json --load "$site" | jq -c '{port, exit, result, error}'
note "load" "${PIPESTATUS[0]}"
"$zephalink" "${each[@]}" --all --json --wait 30 --load "$site" --make-default |
  jq -c '{port, exit, result, error}'
note "make-default" "${PIPESTATUS[0]}"
"$zephalink" "${each[@]}" --all --read --json |
  jq -c '{port, family, versions, exit, frequencyKhz: .result.config.frequencyKhz, serviceName: .result.config.serviceName, error}'
note "read" "${PIPESTATUS[0]}"
echo "== worst: $worst"
exit "$worst"
