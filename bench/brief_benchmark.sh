#!/usr/bin/env bash
# --brief against diff -rq, which answers the same question (which pairs
# differ) on the same trees, in one run, warm cache:
#   wine32-64   Wine's 32-bit DLLs beside its 64-bit ones: every pair
#               differs, most from the headers on;
#   copies      a copy of Wine's 32-bit DLLs beside the DLLs: every pair
#               identical, small files;
#   large-same  LARGE files of LARGE_MIB MiB a side, copies (not links), a
#               PE file with an overlay of random bytes: every pair
#               identical, large files;
#   large-late  the same, each second file one byte changed in its last
#               MiB: every pair differs, late.
# Goal: --brief at least as fast as diff -rq on every tree, twice as fast
# on large-same. Prints each run, the medians and the ratios.
#
# Usage: bash bench/brief_benchmark.sh [RUNS [LARGE [LARGE_MIB [WORK_DIR]]]]
#   RUNS       timed runs of each command on each tree, default 5
#   LARGE      large files a tree, default 8
#   LARGE_MIB  their size, default 64
#   WORK_DIR   where the trees go, default build/brief-benchmark
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
large=${2:-8}
large_mib=${3:-64}
work=${4:-build/brief-benchmark}

cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j 2 >/dev/null
diff_command=$PWD/build/linux-release/cli/twinlens-diff
source bench/timing.sh

wine32=/usr/lib/i386-linux-gnu/wine/i386-windows
wine64=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

# The trees, made again only when their sizes changed.
made_with="$large $large_mib"
if [[ "$(cat "$work/made-with" 2>/dev/null)" != "$made_with" ]]; then
  rm -rf "$work"
  mkdir -p "$work/copies" "$work/large-same/one" "$work/large-same/two" \
    "$work/large-late/one" "$work/large-late/two"
  cp -r "$wine32" "$work/copies/dlls"
  for ((i = 0; i < large; ++i)); do
    file=$work/large-same/one/big-$i.dll
    cp "$wine32/kernel32.dll" "$file"
    head -c $(((large_mib << 20) - $(stat -c %s "$file"))) /dev/urandom >>"$file"
    cp "$file" "$work/large-same/two/"
    cp "$file" "$work/large-late/one/"
    cp "$file" "$work/large-late/two/"
    # One byte changed in the last MiB.
    printf '\x00' | dd of="$work/large-late/two/big-$i.dll" bs=1 \
      seek=$(((large_mib << 20) - 1000)) conv=notrunc status=none
    cmp -s "$file" "$work/large-late/two/big-$i.dll" &&
      printf '\x01' | dd of="$work/large-late/two/big-$i.dll" bs=1 \
        seek=$(((large_mib << 20) - 1000)) conv=notrunc status=none
  done
  sync
  echo "$made_with" >"$work/made-with"
fi

declare -A one two
one[wine32-64]=$wine32 two[wine32-64]=$wine64
one[copies]=$wine32 two[copies]=$work/copies/dlls
one[large-same]=$work/large-same/one two[large-same]=$work/large-same/two
one[large-late]=$work/large-late/one two[large-late]=$work/large-late/two

# Status 1 is "they differ"; the output goes to /dev/null.
run_brief() { "$diff_command" --brief "$1" "$2" >/dev/null || (($? == 1)); }
run_diff() { diff -rq "$1" "$2" >/dev/null || (($? == 1)); }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for tree in wine32-64 copies large-same large-late; do
  a=${one[$tree]} b=${two[$tree]}
  run_brief "$a" "$b"
  run_diff "$a" "$b"
  brief=() plain=()
  for ((i = 1; i <= runs; ++i)); do
    brief+=("$(timed run_brief "$a" "$b")")
    plain+=("$(timed run_diff "$a" "$b")")
  done
  mb=$(median "${brief[@]}") md=$(median "${plain[@]}")
  printf '%-11s --brief %s s  diff -rq %s s  (medians of %s: %s | %s); diff -rq / --brief %.2f\n' \
    "$tree" "$mb" "$md" "$runs" "${brief[*]}" "${plain[*]}" \
    "$(awk -v a="$md" -v b="$mb" 'BEGIN { print a / b }')"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
