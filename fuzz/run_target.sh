#!/bin/sh
# run_target.sh SECONDS WORK PROGRAM ARGS...: one fuzz target's CTest test.
# Runs the libFuzzer PROGRAM (with ARGS, its corpus folders last; WORK/corpus,
# the first, is made here) until it has used SECONDS of processor time, user
# and system, its leak checks' included (LeakSanitizer scans the heap from a
# child task of its own, up to nine tenths of some targets' time), then asks
# it to stop (SIGUSR1: libFuzzer ends the input it is
# running, prints its final statistics and exits as at -max_total_time, with
# the leak check at its exit). A finding ends it at once and fails the test.
#
# libFuzzer's own -max_total_time counts wall seconds from the start, in whole
# seconds (a limit of 2 ran 3 s), so on a busy machine a target fuzzed for
# however little of that time it was given the processor: counted here, each
# target gets its share of the budget as work done, and a stage of them on
# two cores lasts about their sum over two. The caller's -max_total_time is
# only the bound of a program that gets no processor time at all.
set -u
secs=${1:?usage: run_target.sh SECONDS WORK PROGRAM ARGS...}
work=${2:?usage: run_target.sh SECONDS WORK PROGRAM ARGS...}
shift 2
mkdir -p "$work/corpus" || exit 1
# The targets' scratch files (fuzz/scratch.h) in a folder of this run's own,
# in memory where /dev/shm is: a target that saves and syncs a file waited on
# the disk for most of its time beside a build, and fuzzed a quarter as many
# inputs.
scratch=""
if [ -d /dev/shm ] && [ -w /dev/shm ] && scratch=$(mktemp -d /dev/shm/zv-fuzz.XXXXXX 2>/dev/null); then
  export TMPDIR="$scratch"
fi
hz=$(getconf CLK_TCK)
"$@" &
pid=$!
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT
# The program cannot use its processor time faster than the wall clock
# runs, so one sleep of the time left a round ends it in a few rounds,
# without polling. left() prints nothing once the program has ended (its
# state Z, or gone), 0 when its time is used, else the seconds to sleep: the
# time left, at least a tenth of a second and at most five (a program given
# no processor time).
left() {
  # stat's fields after the name's ")": the state, then utime, stime and
  # the waited-for children's cutime and cstime as the 12th to 15th.
  sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null |
    awk -v hz="$hz" -v secs="$secs" '$1 != "Z" {
      l = secs - ($12 + $13 + $14 + $15) / hz
      if (l <= 0) print 0; else printf "%.2f\n", l < 0.1 ? 0.1 : (l > 5 ? 5 : l) }'
}
while l=$(left) && [ -n "$l" ]; do
  if [ "$l" = 0 ]; then
    echo "run_target: $secs processor seconds used, stopping the fuzzer" >&2
    kill -USR1 "$pid" 2>/dev/null
    break
  fi
  sleep "$l"
done
wait "$pid"
