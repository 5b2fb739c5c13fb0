#!/usr/bin/env bash
# test_lists.sh RERUNS SKIPS RUN...
#
# Reads CTest runs and writes two lists: the tests that passed only on their
# rerun (each with the lines of its first failure) and the tests and cases
# that were skipped (each with its reason). Each RUN is a pair
# CONSOLE_LOG:BUILD_DIR, the console output of one `ctest --repeat
# until-pass:2` and the tree it ran in, whose Testing/Temporary/LastTest.log
# holds every run's output.
#
# Both lists name defects: a rerun that passed hid a fault, and a skip is a
# test that did not run. A skipped GoogleTest case inside a suite that passed
# counts too: CTest reports the suite as passed, gtest's own lines name the
# case and its reason.
set -euo pipefail
reruns_out=$1 skips_out=$2
shift 2
: >"$reruns_out"
: >"$skips_out"

for run in "$@"; do
  console=${run%%:*}
  tree=${run#*:}
  log=$tree/Testing/Temporary/LastTest.log
  [ -r "$console" ] || continue
  [ -r "$log" ] || log=/dev/null

  # Names that failed a run and passed a later one, and names skipped whole.
  # A console line reads "  3/10 Test  #7: Name ......   Passed    0.12 sec"
  # or "Test  #7: Name ....***Failed" (the rerun's line has no counter).
  awk '
    /Test +#[0-9]+: / {
      line = $0
      sub(/^.*Test +#[0-9]+: /, "", line)
      name = line
      sub(/ \.+.*$/, "", name); sub(/ +$/, "", name)
      if (line ~ /\*\*\*Skipped/ || line ~ /\*\*\*Not Run/) { skipped[name] = 1; next }
      if (line ~ /\*\*\*/) { failed[name] = 1; next }
      if (line ~ / Passed +[0-9.]+ sec/ && (name in failed)) passed_after[name] = 1
    }
    END {
      for (n in passed_after) print "R\t" n
      for (n in skipped) print "S\t" n
    }' "$console" | sort >"$tree/.test_lists_names"

  # The lines a reader needs from a test'"'"'s output: gtest'"'"'s failures with
  # their next lines, sanitizer reports, a timeout; else its last lines.
  awk -v names="$tree/.test_lists_names" -v reruns="$reruns_out" -v skips="$skips_out" '
    BEGIN {
      while ((getline l < names) > 0) {
        split(l, f, "\t")
        if (f[1] == "R") want_rerun[f[2]] = 1; else want_skip[f[2]] = 1
      }
    }
    function flush_block(   i, n, out, keep, k) {
      if (name == "") return
      # The first failed block of a test that passed on its rerun.
      if ((name in want_rerun) && status == "failed" && !(name in rerun_done)) {
        rerun_done[name] = 1
        out = ""; n = 0
        for (i = 1; i <= nout; i++) {
          if (o[i] ~ /: Failure$/ || o[i] ~ /^\[  FAILED  \] / || o[i] ~ /ERROR: [A-Za-z]+Sanitizer/ \
              || o[i] ~ /^SUMMARY: / || o[i] ~ /[Tt]imeout/ || o[i] ~ /^(FAIL|fail)[: ]/) {
            keep = (o[i] ~ /: Failure$/) ? 6 : 0
            for (k = i; k <= i + keep && k <= nout && n < 40; k++) { out = out "    " o[k] "\n"; n++ }
          }
        }
        if (n == 0) for (i = (nout > 15 ? nout - 14 : 1); i <= nout; i++) out = out "    " o[i] "\n"
        printf "%s\n%s", name, out >> reruns
      }
      # A skipped test: the reason gtest or the script printed, from its last block.
      if (name in want_skip) {
        reason = ""
        for (i = 1; i <= nout; i++) if (o[i] ~ /: Skipped$/ && i < nout) { reason = o[i + 1]; break }
        if (reason == "") for (i = nout; i >= 1; i--) if (o[i] ~ /[^ ]/ && o[i] !~ /^\[/) { reason = o[i]; break }
        whole_reason[name] = reason
      }
      # Skipped cases of any suite: "[  SKIPPED ] S.C (0 ms)", the reason
      # after the case'"'"'s "file:line: Skipped".
      for (i = 1; i <= nout; i++) {
        if (o[i] ~ /: Skipped$/) pending = (i < nout) ? o[i + 1] : ""
        if (o[i] ~ /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)/) {
          c = o[i]; sub(/^\[  SKIPPED \] /, "", c); sub(/ \(.*$/, "", c)
          case_reason[c] = pending; pending = ""
        }
      }
    }
    /^[0-9]+\/[0-9]+ Testing: / { flush_block(); name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); nout = 0; inout = 0; status = ""; next }
    /^Output:$/ { inout = 1; getline; next }
    /^<end of output>$/ { inout = 0; next }
    inout { o[++nout] = $0; next }
    /^Test Failed\.$/ { status = "failed" }
    /^Test Passed\.$/ { status = "passed" }
    END {
      flush_block()
      # A rerun whose output the log does not hold (another run of ctest in
      # the tree wrote it since) is still listed.
      for (n in want_rerun) if (!(n in rerun_done)) printf "%s\n    (its first failure is not in %s)\n", n, FILENAME >> reruns
      for (n in whole_reason) printf "%s: %s\n", n, whole_reason[n] >> skips
      for (c in case_reason) {
        split(c, p, ".")
        if (!(c in whole_reason) && !(p[1] in whole_reason)) printf "%s: %s\n", c, case_reason[c] >> skips
      }
    }' "$log"
  rm -f "$tree/.test_lists_names"
done
sort -o "$skips_out" "$skips_out"
