#!/usr/bin/env bash
# Runs a fuzzing campaign on both cores and prints its figures: inputs run,
# time, coverage and corpus size. The corpus grows in build/native/fuzz/
# campaign-TARGET/ and is kept for the next campaign; it is never committed.
#
# Usage: bash scripts/fuzz-campaign.sh [diff|loader|structures|resources|runtime|functions] [INPUTS]
#   diff        the command's reading and every output format (default),
#               built without AddressSanitizer for speed; findings are
#               replayed on the AddressSanitizer build
#   loader      the window's load, with AddressSanitizer
#   structures  pe/image's structure readers, built as diff is
#   resources   pe/image's resource, version and manifest readers, built as diff is
#   runtime     pe/image's load config, TLS and CLR readers, built as diff is
#   functions   code/'s function map and comparison, built as diff is
#   INPUTS  inputs in all, shared by the two jobs (default 10000000)
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-diff}
inputs=${2:-10000000}
case "$target" in
  diff) fuzzer=twinlens_fuzz_diff_fast seed_options=--option-bytes ;;
  loader) fuzzer=twinlens_fuzz_loader seed_options= ;;
  structures) fuzzer=twinlens_fuzz_structures_fast seed_options= ;;
  resources) fuzzer=twinlens_fuzz_resources_fast seed_options= ;;
  runtime) fuzzer=twinlens_fuzz_runtime_fast seed_options= ;;
  functions) fuzzer=twinlens_fuzz_functions_fast seed_options= ;;
  *) echo "usage: $0 [diff|loader|structures|resources|runtime|functions] [INPUTS]" >&2; exit 2 ;;
esac

cmake --preset native >/dev/null
cmake --build --preset native --target "$fuzzer" twinlens_fuzz_seeds "twinlens_fuzz_$target"

work="build/native/fuzz/campaign-$target"
# Each campaign keeps its findings apart: earlier ones are kept, not
# counted again.
artifacts="artifacts/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$work/corpus" "$work/$artifacts"
build/native/fuzz/twinlens_fuzz_seeds "$work/seeds" $seed_options
cp -n "$work/seeds/"* "$work/corpus/"
rm -f "$work"/fuzz-*.log

jobs=2
# A comparison makes and frees a few thousand small strings at a time; a
# larger per-thread cache of freed blocks keeps glibc from consolidating its
# free lists after each input (a quarter of the diff target's time).
export GLIBC_TUNABLES=glibc.malloc.tcache_count=4000
start=$(date +%s)
(cd "$work" && "../$fuzzer" -jobs=$jobs -workers=$jobs -runs=$((inputs / jobs)) -max_len=8192 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 corpus >/dev/null 2>&1) || true
seconds=$(($(date +%s) - start))

found=$(ls "$work/$artifacts" | wc -l)
runs=0
for log in "$work"/fuzz-*.log; do
  done_runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
  runs=$((runs + done_runs))
done
last=$(grep -h -E '#[0-9]+.*cov:' "$work"/fuzz-*.log | tail -1)
echo "target:        $fuzzer"
echo "inputs run:    $runs"
echo "time:          ${seconds} s, $((runs / (seconds > 0 ? seconds : 1))) inputs a second on $jobs cores"
echo "coverage:      $(echo "$last" | grep -Eo 'cov: [0-9]+ ft: [0-9]+')"
echo "corpus:        $(ls "$work/corpus" | wc -l) files, $(du -sh "$work/corpus" | cut -f1)"
echo "findings:      $found (in $work/$artifacts)"
if ((found > 0)); then
  for artifact in "$work/$artifacts"/*; do
    echo "replay with AddressSanitizer: build/native/fuzz/twinlens_fuzz_$target $artifact"
  done
  exit 1
fi
