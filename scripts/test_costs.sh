#!/usr/bin/env bash
# Refreshes scripts/test_costs.txt from the timings CTest kept in build/test
# (after a full scripts/test.sh), one line a test: name, runs, seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
costs="$top/build/test/Testing/Temporary/CTestCostData.txt"
[ -s "$costs" ] || { echo "test_costs.sh: no timings in $costs: run scripts/test.sh first" >&2; exit 1; }
{ awk '$0 == "---" { exit } NF >= 3 { printf "%s 1 %.1f\n", $1, $3 }' "$costs" | LC_ALL=C sort; echo "---"; } \
  > "$top/scripts/test_costs.txt"
echo "test_costs.sh: $(($(wc -l < "$top/scripts/test_costs.txt") - 1)) tests in scripts/test_costs.txt"
