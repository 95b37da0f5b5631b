#!/usr/bin/env bash
# Runs every fuzz target of a built fuzz folder for a while, one after the other, seeded from
# its committed corpus. New inputs go to <build>/work/<target>/, never into fuzz/corpus; a
# finding is kept as <build>/work/<target>-crash-... and ends the run with a failure.
# Usage: fuzz/run.sh <build folder> <seconds per target>
set -u
build=$(cd "$1" && pwd)
seconds=$2
corpus=$(cd "$(dirname "$0")/corpus" && pwd)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
failed=()
for program in "$build"/fuzz_*; do
  [ -x "$program" ] || continue
  target=$(basename "$program")
  work="$build/work/$target"
  mkdir -p "$work"
  log="$build/work/$target.log"
  "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/work/$target-" "$work" "$corpus/$target" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  if [ $status -eq 0 ]; then
    echo "fuzz: $target ok, ${runs:-?} runs in ${seconds} s"
  else
    echo "fuzz: $target FAILED (exit $status), see $log:"
    grep -E 'ERROR|runtime error|fuzz check failed|Test unit written' "$log" | head -5
    failed+=("$target")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: findings in ${failed[*]}"; exit 1; }
