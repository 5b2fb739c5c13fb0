#!/usr/bin/env bash
# Installs dependencies, builds the Debug tree with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. The concurrency suites also
# run under ThreadSanitizer, and every parser is fuzzed for a bounded time with
# clang's libFuzzer. The last lines are CTest's summary of the main run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

if [ "${SKIP_TSAN:-0}" != 1 ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=thread >/dev/null
  cmake --build build/tsan -j "$jobs" --target zv_tsan_tests
  (cd build/tsan && TSAN_OPTIONS="halt_on_error=1" ctest -L concurrency --output-on-failure -j "$jobs" --timeout 300)
fi

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=fuzz \
        -DZV_TESTS=OFF -DZV_FUZZ_SECONDS="${FUZZ_SECONDS:-20}" >/dev/null
  cmake --build build/fuzz -j "$jobs" --target zv_fuzz_targets
  (cd build/fuzz && ctest -L fuzz --output-on-failure -j "$jobs")
fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=address >/dev/null
cmake --build build/test -j "$jobs"
cd build/test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --output-on-failure -j "$jobs" --timeout 300
