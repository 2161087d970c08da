#!/usr/bin/env bash
# The folder benchmark: twinlens-diff --headers-only over two trees of 10,000 files each
# (bench/make_folder_trees.cpp: real PE32 DLLs, built PE32 files, 300 of them
# 1 GiB long and sparse, text files), timed in one run against
#   (b) the common way: objdump -p on every file of both trees, one process
#       per file, and diff of the two outputs;
#   (c) the floor: twinlens_header_floor, a plain program that only opens
#       each file, reads its three header chunks and closes it.
# And (a) once more on the same trees with every file as long as its
# headers, to show that its time does not depend on the files' sizes, and
# with --only-differences, as diff -r prints only what differs.
#
# Warm cache: each command runs once before it is timed. Prints each run's
# time and the medians and ratios. The machine's load average is printed
# before and after: run it when the machine is otherwise idle.
#
# Timed with bash's own clock ($EPOCHREALTIME).
#
# Usage: bash bench/folder_benchmark.sh [RUNS [OBJDUMP_RUNS [WORK_DIR]]]
#   RUNS          timed runs of (a) and (c), default 9
#   OBJDUMP_RUNS  timed runs of (b), default 3 (about 80 s each here)
#   WORK_DIR      where the trees go, default build/folder-benchmark
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
objdump_runs=${2:-3}
work=${3:-build/folder-benchmark}

cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j 2 >/dev/null
build=build/linux-release
diff_command=$build/cli/twinlens-diff
floor_command=$build/bench/twinlens_header_floor

mkdir -p "$work/sparse" "$work/small"
$build/bench/twinlens_make_folder_trees "$work/sparse"
$build/bench/twinlens_make_folder_trees --small "$work/small" >/dev/null
one=$work/sparse/one
two=$work/sparse/two
echo "apparent size: $(du -sh --apparent-size "$work/sparse" | cut -f1), on disk: $(du -sh "$work/sparse" | cut -f1)"

source bench/timing.sh

# twinlens-diff's status is 1 here: the trees differ. Its report goes to
# /dev/null, as benchmark tools do: written, but not stored (54 MB a run,
# whose writing back to disk would slow the runs that follow it).
run_a() { "$diff_command" --headers-only "$1/one" "$1/two" >/dev/null || (($? == 1)); }
run_b() {
  local side
  for side in one two; do
    (cd "$work/sparse/$side" && find . -type f -print0 | LC_ALL=C sort -z |
      xargs -0 -n 1 objdump -p) >"$work/b-$side.txt" 2>/dev/null || true
  done
  diff "$work/b-one.txt" "$work/b-two.txt" >"$work/b.diff" || true
}
run_c() { "$floor_command" "$one" "$two" >/dev/null; }
run_d() { "$diff_command" --headers-only --only-differences "$one" "$two" >/dev/null || (($? == 1)); }


echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "warming the cache"
"$diff_command" "$one" "$two" >"$work/a.txt" || true
run_a "$work/sparse"
run_a "$work/small"
run_c
run_d
run_b

a=() c=() small=() d=() b=()
for ((i = 1; i <= runs; ++i)); do
  a+=("$(timed run_a "$work/sparse")")
  c+=("$(timed run_c)")
  small+=("$(timed run_a "$work/small")")
  d+=("$(timed run_d)")
  printf 'run %d: (a) %.3f s  (c) %.3f s  (a, small files) %.3f s  (a, --only-differences) %.3f s\n' \
    "$i" "${a[-1]}" "${c[-1]}" "${small[-1]}" "${d[-1]}"
done
for ((i = 1; i <= objdump_runs; ++i)); do
  b+=("$(timed run_b)")
  printf 'run %d: (b) %.3f s\n' "$i" "${b[-1]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

ma=$(median "${a[@]}")
mb=$(median "${b[@]}")
mc=$(median "${c[@]}")
ms=$(median "${small[@]}")
md=$(median "${d[@]}")
echo
echo "Trees: $(find "$one" -type f | wc -l) + $(find "$two" -type f | wc -l) files; twinlens-diff's report: $(wc -c <"$work/a.txt") bytes"
echo "  $(tail -n 1 "$work/a.txt")"
printf '(a) twinlens-diff DIR1 DIR2         median %8.3f s\n' "$ma"
printf '(b) objdump -p on each file, diff   median %8.3f s\n' "$mb"
printf '(c) the floor: open, 3 reads, close median %8.3f s\n' "$mc"
printf '(a) on the same trees, small files  median %8.3f s\n' "$ms"
printf '(a) with --only-differences         median %8.3f s\n' "$md"
awk -v a="$ma" -v b="$mb" -v c="$mc" -v s="$ms" -v d="$md" 'BEGIN {
  printf "(b) / (a) = %.1f   (a) / (c) = %.2f   (a) sparse / (a) small = %.2f\n", b / a, a / c, a / s
  printf "with --only-differences: (b) / (a) = %.1f   (a) / (c) = %.2f\n", b / d, d / c
}'
