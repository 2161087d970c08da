#!/usr/bin/env bash
# The records benchmark: twinlens-diff --show --records over tree two of the
# whole-file benchmark's trees (bench/make_folder_trees.cpp --copies: 10,000
# files of their own: real PE files of several toolchains, generated ones,
# 300 large sparse ones, text files), against sha256sum over the same files,
# which must read every byte too but decodes nothing:
#   (a) twinlens-diff --show --records TREE, its lines to /dev/null;
#   (b) sha256sum over the same files, one process at a time (xargs);
#   (c) sha256sum over the same files on every core (xargs -P, as many
#       processes as twinlens-diff has threads).
# Goal: (a) within 1.5 times (b). Prints each run's time, the medians, the
# files a second and an hour, and the ratios.
#
# Warm cache: each command runs once before it is timed, then they take
# turns. Run it when the machine is otherwise idle.
#
# Usage: bash bench/records_benchmark.sh [RUNS [LARGE_MIB [WORK_DIR]]]
#   RUNS       timed runs of each, default 5
#   LARGE_MIB  the size of the large sparse files, default 8
#   WORK_DIR   where the trees go, default build/bytes-benchmark (shared
#              with bench/bytes_benchmark.sh, which makes them the same way)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
large_mib=${2:-8}
work=${3:-build/bytes-benchmark}

cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j 2 >/dev/null
build=build/linux-release
diff_command=$build/cli/twinlens-diff
make_trees=$build/bench/twinlens_make_folder_trees

mkdir -p "$work"
made_with="$(sha256sum "$make_trees" | cut -d' ' -f1) --copies --large-mib $large_mib"
if [[ "$(cat "$work/made-with" 2>/dev/null)" != "$made_with" ]]; then
  rm -f "$work/made-with"
  "$make_trees" --copies --large-mib "$large_mib" "$work" >"$work/trees.txt"
  sync
  echo "$made_with" >"$work/made-with"
fi
tree=$work/two
find "$tree" -type f -print0 | sort -z >"$work/records-files"
files=$(tr -cd '\0' <"$work/records-files" | wc -c)
cores=$(nproc)
echo "tree: $tree, $files files, $(du -sh --apparent-size "$tree" | cut -f1) apparent, $(du -sh "$tree" | cut -f1) on disk; $cores cores"

source bench/timing.sh

run_a() { "$diff_command" --show --records "$tree" >/dev/null; }
run_b() { xargs -0 sha256sum <"$work/records-files" >/dev/null; }
run_c() { xargs -0 -P "$cores" -n 256 sha256sum <"$work/records-files" >/dev/null; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "warming the cache"
run_a
run_b
lines=$("$diff_command" --show --records "$tree" | wc -l)
echo "twinlens-diff printed $lines lines for $files files"

a=() b=() c=()
for ((i = 1; i <= runs; ++i)); do
  a+=("$(timed run_a)")
  b+=("$(timed run_b)")
  c+=("$(timed run_c)")
  printf 'run %d: (a) %s s  (b) %s s  (c) %s s\n' "$i" "${a[-1]}" "${b[-1]}" "${c[-1]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

ma=$(median "${a[@]}") mb=$(median "${b[@]}") mc=$(median "${c[@]}")
awk -v a="$ma" -v b="$mb" -v c="$mc" -v n="$files" 'BEGIN {
  printf "(a) twinlens-diff --show --records  median %7.3f s  %8.0f files/s  %10.0f files/hour\n", a, n / a, 3600 * n / a
  printf "(b) sha256sum, one process           median %7.3f s  %8.0f files/s\n", b, n / b
  printf "(c) sha256sum, a process a core      median %7.3f s  %8.0f files/s\n", c, n / c
  printf "(a) / (b) = %.2f (goal: at most 1.5); (a) / (c) = %.2f\n", a / b, a / c
}'
