#!/usr/bin/env bash
# Every performance goal in one run: each benchmark below prints its figures
# and each ratio beside its target; this prints them one after another and
# then the goal lines again (those saying "met" or "missed") as a summary.
#
#   bench/goals.sh [RUNS]     (RUNS, default 3, for the benchmarks that take it)
#
# Takes about ten minutes; run it on a quiet machine (every player is timed
# solo, one after another).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=${1:-3}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {
  echo "#### $*" | tee -a "$log"
  "$@" 2>&1 | tee -a "$log"
  echo | tee -a "$log"
}
run "$here/engine/realtime.sh" 20 "$runs"
run "$here/launch/run.sh" 5
run "$here/engine/reader.sh"
run "$here/playlist/run.sh"
run "$here/memory/run.sh" "$runs" 5
echo "#### summary: each goal's ratio beside its target"
grep -E '^####|met|missed' "$log" | grep -v '^#### summary'
