#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer builds, and
# runs every test of the normal and address-sanitizer builds, and the tests
# of the device worker in the thread-sanitizer build, through ctest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/install-deps.sh"
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$jobs"

cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZL_SANITIZE=ON >/dev/null
cmake --build "$here/build-asan" -j"$jobs"

# ThreadSanitizer: the tests that run the device worker with the real window.
# (Not the program itself: it starts its simulator before its threads, and
# the sanitizer does not follow threads started after such a fork.)
tsan_tests='app_deviceworker'
cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZL_TSAN=ON >/dev/null
cmake --build "$here/build-tsan" -j"$jobs" --target app_deviceworker

status=0
echo "== Tests (normal build)"
ctest --test-dir "$here/build" --output-on-failure -j"$jobs" || status=1
echo "== Tests (address and undefined-behaviour sanitizers)"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
  ctest --test-dir "$here/build-asan" --output-on-failure -j"$jobs" || status=1
echo "== Tests (thread sanitizer: the device worker)"
# The tests start the simulator with fork and exec; the child only execs.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0" \
  ctest --test-dir "$here/build-tsan" --output-on-failure -j"$jobs" -R "$tsan_tests" || status=1
exit $status
