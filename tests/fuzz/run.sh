#!/bin/sh
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz preset) and runs each for a while from
# the corpus kept here. Seconds per target: $1, 60 unless given. Any crash
# fails the run; the input that caused it is left in build-fuzz/ to become a
# regression case in the corpus.
set -eu
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
for target in action_log id_list; do
  echo "== fuzzing the ${target} reader for ${seconds}s"
  work=build-fuzz/corpus-$target
  mkdir -p "$work"
  log=build-fuzz/$target.log
  if ! (cd build-fuzz && ./tests/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len=4096 \
          -print_final_stats=1 "corpus-$target" "../tests/fuzz/corpus/$target") >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing the $target reader found a crash"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log"
done
