#!/usr/bin/env bash
# Installs what is missing, builds the normal, address-sanitizer, thread-
# sanitizer and fuzz builds; runs every test of the normal and address-
# sanitizer builds and the device worker's tests under the thread sanitizer
# through ctest; then builds and checks the Debian package, and runs every
# fuzz target for a short while (FUZZ_SECONDS, default 20), one per core.
# The sanitizer builds leave out the benchmarks, which no test runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/install-deps.sh" build fuzz package
jobs="$(nproc)"
# The tests mostly wait (on the simulator, on reply time-outs), and the long
# programs run as parts (tests/CMakeLists.txt): ctest runs several per core.
# ZL_TEST_JOBS overrides.
test_jobs="${ZL_TEST_JOBS:-$((jobs * 3))}"
export QT_QPA_PLATFORM=offscreen

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$jobs"

cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZL_SANITIZE=ON -DZL_BENCH=OFF >/dev/null
cmake --build "$here/build-asan" -j"$jobs"

CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZL_FUZZ=ON >/dev/null
cmake --build "$here/build-fuzz" -j"$jobs"

# ThreadSanitizer: the tests that run device sessions with the real window.
# (Not the program itself: it starts its simulator before its threads, and
# the sanitizer does not follow threads started after such a fork.)
tsan_tests='session_threads'
cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZL_TSAN=ON -DZL_BENCH=OFF >/dev/null
cmake --build "$here/build-tsan" -j"$jobs" --target session_threads

status=0
echo "== Tests (normal build)"
ctest --test-dir "$here/build" --output-on-failure -j"$test_jobs" || status=1
echo "== Tests (address and undefined-behaviour sanitizers)"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
  ctest --test-dir "$here/build-asan" --output-on-failure -j"$test_jobs" || status=1
echo "== Tests (thread sanitizer: the device sessions)"
# The tests start the simulator with fork and exec; the child only execs.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0" \
  ctest --test-dir "$here/build-tsan" --output-on-failure -j"$test_jobs" -R "$tsan_tests" || status=1
echo "== Debian package"
rm -f "$here"/build/zephalink_*.deb
cmake --build "$here/build" --target package >/dev/null && "$here/scripts/check-package.sh" || status=1
echo "== Fuzzing, ${FUZZ_SECONDS:-20} s per target"
FUZZ_JOBS="$jobs" "$here/fuzz/run.sh" "${FUZZ_SECONDS:-20}" || status=1
exit $status
