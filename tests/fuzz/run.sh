#!/bin/sh
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz preset) and runs each for a while from
# the corpus kept here. Seconds per target: $1, 60 unless given; 0 replays
# the corpus kept here once, each input once, and fuzzes no further (what
# the test command does: the long runs are for whoever changes a reader).
# Any crash fails the run; the input that caused it is left in build-fuzz/ to
# become a regression case in the corpus.
set -eu
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
for target in action_log id_list plan_file; do
  log=build-fuzz/$target.log
  if [ "$seconds" = 0 ]; then
    echo "== the ${target} reader over its corpus"
    set -- -runs=0 "../tests/fuzz/corpus/$target"
  else
    echo "== fuzzing the ${target} reader for ${seconds}s"
    mkdir -p "build-fuzz/corpus-$target"
    set -- -max_total_time="$seconds" "corpus-$target" "../tests/fuzz/corpus/$target"
  fi
  if ! (cd build-fuzz && ./tests/fuzz/${target}_fuzz -max_len=4096 -print_final_stats=1 "$@") \
       >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing the $target reader found a crash"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log"
done
