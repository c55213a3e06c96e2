#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds
# (default 60) on a copy of its seed corpus. Prints the executions per target;
# a crash leaves its input in build/fuzz/crashes/ and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j"$(nproc)" || exit 1
mkdir -p build/fuzz/crashes
status=0
for target in build/fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  seeds=tests/fuzz/corpus/${name#fuzz_}
  work=build/fuzz/corpus/${name#fuzz_}
  mkdir -p "$work"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null
  log=build/fuzz/$name.log
  if (cd "$(dirname "$target")" && ./"$name" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix="$PWD/../crashes/$name-" -print_final_stats=1 "$OLDPWD/$work") >"$log" 2>&1; then
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz: $name ok, ${runs:-?} executions in ${seconds}s"
  else
    echo "fuzz: $name FAILED (see $log)"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
