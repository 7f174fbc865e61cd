#!/usr/bin/env bash
# Runs fuzz targets, each for the given number of seconds, FUZZ_JOBS of
# them side by side (default 1: one after the other), and fails when any of
# them finds something.
#
#   fuzz/run.sh SECONDS [TARGET...]      default: every target
#   FUZZ_JOBS=2 fuzz/run.sh SECONDS      two targets at a time (one core each)
#
# Expects the fuzz build in build-fuzz/ (FUZZ_BUILD overrides):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZL_FUZZ=ON && cmake --build build-fuzz
# Each target starts from its seeds in fuzz/corpus/<target>/ and keeps what
# it learns in build-fuzz/corpus/<target>/; a finding lands in
# build-fuzz/findings/ as <target>-crash-... and the run goes on with the
# next target. The last lines of each run (executions, coverage) are printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${FUZZ_BUILD:-$here/../build-fuzz}"
seconds="${1:?usage: fuzz/run.sh SECONDS [TARGET...]}"
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_reply fuzz_full_record fuzz_compact_record fuzz_config_file fuzz_iq fuzz_iq_csv
           fuzz_catalogue fuzz_package_names fuzz_texts fuzz_config_json)
fi

# Longest input worth trying: a reply frame may double every byte of a
# 4096-byte payload; a configuration file one byte past a record is refused.
max_len() {
  case "$1" in
    fuzz_reply) echo 9000 ;;
    fuzz_config_file) echo 4200 ;;
    *) echo 4096 ;;
  esac
}

findings="$build/findings"
mkdir -p "$findings"
jobs="${FUZZ_JOBS:-1}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "FUZZ_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi

# One target; its report is printed in one piece, so that the reports of
# targets run side by side do not mix. Fails when the target found something.
fuzz_one() {
  local target="$1"
  local binary="$build/bin/$target"
  if [ ! -x "$binary" ]; then
    echo "$target: not built ($binary)" >&2
    return 1
  fi
  local work="$build/corpus/$target"
  local log="$build/$target.log"
  mkdir -p "$work"
  rm -f "$findings/$target"-*
  local rc=0
  # One process, no forks: stops after SECONDS or at the first finding.
  # Leaks are findings too.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1" \
    "$binary" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
      "$work" "$here/corpus/$target" >"$log" 2>&1 || rc=$?
  local runs last cov found
  runs="$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || true)"
  last="$(grep -E '#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)"
  cov="$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/cov \1 ft \2/p' <<<"$last")"
  found="$(find "$findings" -name "$target-*" | wc -l)"
  printf '%-22s %5ss  %10s runs  %-18s findings %s\n' "$target" "$seconds" "${runs:-?}" \
    "${cov:-cov ?}" "$found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    {
      echo "== $target failed (exit $rc); its log: $log"
      grep -E 'FUZZ_CHECK|ERROR:|SUMMARY:|runtime error' "$log" | head -20 || true
    } >&2
    return 1
  fi
}

status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
