#!/bin/sh
# Runs every fuzz target over its seed corpus in fuzz/corpus/<name> and then
# for SECONDS more (libFuzzer's -max_total_time), one after the other.
# New inputs go to a scratch corpus under OUT, never into the repository's
# seeds; a crash leaves its input there as crash-* and fails the run.
#   scripts/run-fuzz.sh BUILD_FUZZ_DIR SECONDS [OUT]
set -eu
bin=$(cd "$1" && pwd)
seconds=$2
out=${3:-$bin/runs}
seeds=$(cd "$(dirname "$0")/../fuzz/corpus" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
failed=""
for corpus in "$seeds"/*/; do
  name=$(basename "$corpus")
  mkdir -p "$out/$name"
  echo "== fuzz_$name: $seconds s"
  # The targets work in a scratch directory of their own: every path is absolute.
  if ! "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=8192 -print_final_stats=1 -artifact_prefix="$out/$name/" \
       "$out/$name" "$corpus" 2>"$out/$name.log"; then
    tail -n 40 "$out/$name.log"
    failed="$failed $name"
  fi
  grep -E '^(stat::number_of_executed_units|Done )' "$out/$name.log" || true
done
if [ -n "$failed" ]; then
  echo "fuzz targets that failed:$failed (inputs in $out)"
  exit 1
fi
