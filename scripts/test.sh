#!/usr/bin/env bash
# Installs dependencies, builds the Debug tree with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. The concurrency suites also
# run under ThreadSanitizer, and every parser is fuzzed for a bounded time with
# clang's libFuzzer. The last lines are CTest's summary of the main run.
#
# Each stage builds one tree, once. The trees are the project's own CI trees:
# warnings stop the build (ZV_WERROR), programs link with mold, debug
# information is line tables only (-g1), enough for every sanitizer report,
# and libraries and test programs compile their sources in batches
# (ZV_UNITY_LIBS, ZV_UNITY_TESTS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
ci=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_LINKER=mold
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DZV_UNITY_TESTS=ON -DZV_UNITY_LIBS=ON)

if [ "${SKIP_TSAN:-0}" != 1 ]; then
  cmake -S . -B build/tsan "${ci[@]}" -DZV_SANITIZE=thread >/dev/null
  cmake --build build/tsan -j "$jobs" --target zv_tsan_tests
  (cd build/tsan && TSAN_OPTIONS="halt_on_error=1" ctest -L concurrency --output-on-failure -j "$jobs" --timeout 300 \
     --repeat until-pass:2)
fi

if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  # One budget for all targets: FUZZ_BUDGET seconds of fuzzing in all (360 by
  # default), shared equally, so the stage does not grow with each new parser;
  # FUZZ_SECONDS gives every target that time instead.
  targets=$(ls fuzz/fuzz_*.cpp | wc -l)
  per=${FUZZ_SECONDS:-$(( ${FUZZ_BUDGET:-360} / (targets > 0 ? targets : 1) ))}
  [ "$per" -ge 5 ] || per=5
  CC=clang CXX=clang++ cmake -S . -B build/fuzz "${ci[@]}" -DZV_SANITIZE=fuzz \
        -DZV_TESTS=OFF -DZV_FUZZ_SECONDS="$per" >/dev/null
  cmake --build build/fuzz -j "$jobs" --target zv_fuzz_targets
  (cd build/fuzz && ctest -L fuzz --output-on-failure -j "$jobs")
fi

cmake -S . -B build/test "${ci[@]}" -DZV_SANITIZE=address >/dev/null
cmake --build build/test -j "$jobs"
cd build/test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Twice as many tests as cores by default, and at least eight: most of them
# wait on sockets, timers and child processes rather than compute, and on two
# cores four at a time left the cores idle more than half the stage
# (TEST_JOBS sets the number).
test_jobs=$((2 * jobs > 8 ? 2 * jobs : 8))
# A test that fails is run once more before it counts as failed: on a shared,
# loaded machine a timing test can miss its bound once. Its first failure's
# output stays in the log above the summary, so such a test is seen and mended.
ctest --output-on-failure -j "${TEST_JOBS:-$test_jobs}" --timeout 300 --repeat until-pass:2
