#!/usr/bin/env bash
# Installs dependencies, runs the concurrency suites under ThreadSanitizer,
# then builds one tree with AddressSanitizer and UndefinedBehaviorSanitizer in
# which every parser is fuzzed for a bounded time with libFuzzer and every test
# runs. It ends with CTest's summary of the main run and that stage's times.
#
# Both trees are clang's: it compiles this code in about half the processor
# time g++ needs under the sanitizers, and one clang tree serves the fuzz
# targets and the tests over one set of libraries. They are the project's own
# CI trees: warnings stop the build (ZV_WERROR), programs link with mold, debug
# information is line tables only (-g1), enough for every sanitizer report,
# libraries and test programs compile their sources in batches
# (ZV_UNITY_LIBS, ZV_UNITY_TESTS), and the module libraries are shared objects
# (ZV_SHARED_LIBS): a test program's link no longer copies the few hundred
# megabytes of instrumented code of its static libraries, which cost about
# seven processor seconds per program. Libraries and test programs read
# precompiled headers made once per kind of target (ZV_PCH). Each stage prints
# the wall and processor seconds it took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
ci=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_LINKER=mold
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DZV_UNITY_TESTS=ON -DZV_UNITY_LIBS=ON
    -DZV_SHARED_LIBS=ON -DZV_PCH=ON)
export CC=${CC:-clang} CXX=${CXX:-clang++}

# Processor seconds of this shell's finished children, user and system (of
# the subshell with the given process id instead).
child_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d %d\n", $16 / hz, $17 / hz }' "/proc/${1:-$$}/stat"; }
stage_start() { stage_t0=$SECONDS; read -r stage_u0 stage_s0 < <(child_cpu); }
stage_end() {
  local u s
  read -r u s < <(child_cpu)
  echo "test.sh: $1: $((SECONDS - stage_t0)) s wall, $((u - stage_u0)) s user, $((s - stage_s0)) s system"
}

if [ "${SKIP_TSAN:-0}" != 1 ]; then
  stage_start
  cmake -S . -B build/tsan "${ci[@]}" -DZV_SANITIZE=thread >/dev/null
  cmake --build build/tsan -j "$jobs" --target zv_tsan_tests
  stage_end "TSan build"
  stage_start
  tsan_status=0
  (cd build/tsan && TSAN_OPTIONS="halt_on_error=1" ctest -L concurrency --output-on-failure -j "$jobs" --timeout 300 \
     --repeat until-pass:2) 2>&1 | tee build/tsan/ctest-console.log || tsan_status=$?
  stage_end "TSan tests"
fi

# One budget for all fuzz targets: FUZZ_BUDGET processor seconds of fuzzing
# in all (192 by default), shared equally but at least two seconds each, so
# the stage does not grow with each new parser and lasts about the budget
# over the cores; FUZZ_SECONDS gives every target that time instead. Each
# target counts its own processor time (fuzz/run_target.sh), start-up
# included: a wall-clock limit gave a target on a busy machine whatever
# share of its seconds it was given. Every target also starts from its seed
# corpus, which the run first replays in full.
targets=$(ls fuzz/fuzz_*.cpp | wc -l)
per=${FUZZ_SECONDS:-$(awk -v b="${FUZZ_BUDGET:-192}" -v n="$targets" \
  'BEGIN { p = b / (n > 0 ? n : 1); printf "%.2f\n", p < 2 ? 2 : p }')}
stage_start
cmake -S . -B build/test "${ci[@]}" -DZV_SANITIZE=fuzz -DZV_FUZZ_SECONDS="$per" >/dev/null
cmake --build build/test -j "$jobs"
stage_end "ASan+UBSan build"
# The Debian package of the deliverables for the booted-systemd tests
# (DebianPackageOnSystemd): a tree of the deliverables alone with the tests
# off (build/package; the trees above have the tests on, so the application
# there loads the bridge from the build tree, and sanitizers) in Release as
# it ships (an unoptimised one took as long: parsing Qt's headers is most of
# the time), packaged twice: the next version first, then the tree's own,
# which rebuilds one file. Both are signed with a key made for the run,
# never one of the tree's.
#
# It is made beside the fuzzing and tests stages (scripts/package_stage.sh),
# at the lowest processor and disk priority, so that it takes only the time
# their waits leave idle (the scenes wait on daemons, timers and namespaces
# most of theirs) and never delays a test's timing bound: made before them,
# on two vCPUs, it cost a stage of about seven and a half minutes cold. Its
# suite waits for it in the test "package.wait" (scripts/package_wait.sh, a
# CTest fixture).
package_pid=""
if [ "${SKIP_PACKAGE:-0}" != 1 ]; then
  pkg=build/test/package
  rm -rf "$pkg" && mkdir -p "$pkg"
  # A session of its own, so that a run that stops early ends it whole.
  setsid -w scripts/package_stage.sh "$pkg" "$jobs" > build/test/package-stage.log 2>&1 &
  package_pid=$!
  echo "$package_pid" > "$pkg/building"
  trap 'kill -TERM -- "-$package_pid" 2>/dev/null || true' EXIT
fi
cd build/test
# A fresh tree has no timings, and CTest then starts the tests in the order
# they were added: the application's scenes, added last and among the
# longest, finished the stage alone. scripts/test_costs.txt holds each test's
# seconds from a recent run (CTest's own cost file; `scripts/test_costs.sh`
# refreshes it from this tree), so the longest start first.
if [ ! -s Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p Testing/Temporary
  cp "$top/scripts/test_costs.txt" Testing/Temporary/CTestCostData.txt
fi
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  stage_start
  ctest -L fuzz --output-on-failure -j "$jobs"
  stage_end "fuzzing"
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Twice as many tests as cores by default, and at least eight: most of them
# wait on sockets, timers and child processes rather than compute, and on two
# cores four at a time left the cores idle more than half the stage
# (TEST_JOBS sets the number).
test_jobs=$((2 * jobs > 8 ? 2 * jobs : 8))
# One more while "package.wait" holds a place, sleeping, for the package.
[ -z "$package_pid" ] || test_jobs=$((test_jobs + 1))
# A test that fails is run once more before it counts as failed, so that one
# missed bound does not stop a landing; but a test that passed only on its
# rerun hid a fault, and a test that skipped did not run: the two lists at
# the end name both (also in reruns.txt and skips.txt of this tree), each a
# defect to mend.
# The end-to-end scenes (two daemons and two peers each) run at most one for
# two jobs at once, as when each took two jobs' places: each takes one place
# among the jobs and one of the resource "scenes" of resources.json. A scene
# no longer waits for two places free at once, which the short suites took
# as they freed one by one (most scenes ran at the stage's end).
scenes=$(( ${TEST_JOBS:-$test_jobs} / 2 > 1 ? ${TEST_JOBS:-$test_jobs} / 2 : 1 ))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"scenes": [{"id": "0", "slots": %d}]}]}\n' "$scenes" \
  > resources.json
stage_start
status=0
ctest -LE fuzz --output-on-failure -j "${TEST_JOBS:-$test_jobs}" --timeout 300 --repeat until-pass:2 \
  --resource-spec-file resources.json 2>&1 | tee ctest-console.log || status=$?
stage_end "tests"
if [ -n "$package_pid" ]; then
  wait "$package_pid" || package_status=1
  cat package-stage.log
fi
runs=("$PWD/ctest-console.log:$PWD")
[ -r ../tsan/ctest-console.log ] && runs+=("$(cd ../tsan && pwd)/ctest-console.log:$(cd ../tsan && pwd)")
"$top/scripts/test_lists.sh" reruns.txt skips.txt "${runs[@]}"
echo "test.sh: tests that passed only on their rerun ($(grep -c '^[^ ]' reruns.txt || true)), build/test/reruns.txt:"
sed 's/^/  /' reruns.txt
echo "test.sh: tests and cases that skipped ($(wc -l <skips.txt)), build/test/skips.txt:"
sed 's/^/  /' skips.txt
[ "${tsan_status:-0}" -eq 0 ] || status=$tsan_status
[ "${package_status:-0}" -eq 0 ] || status=1
exit "$status"
