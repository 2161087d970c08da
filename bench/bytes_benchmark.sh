#!/usr/bin/env bash
# The whole-file benchmark: twinlens-diff comparing every byte of two trees
# of 10,000 files each (bench/make_folder_trees.cpp --copies: tree two holds
# files of its own, not links, so every tool has to read both sides; equal
# pairs, rebuilt ones that differ in TimeDateStamp and CheckSum alone,
# changed ones, large sparse ones, text files, files in one tree only).
# Timed in one run:
#   (a) twinlens-diff DIR1 DIR2, its report to /dev/null;
#   (b) diff -rq DIR1 DIR2, which reads the same bytes and says only which
#       files differ, not where: goal (b) / (a) at least 1; and
#       twinlens-diff --brief DIR1 DIR2, a line a pair with its verdict,
#       which is what diff -rq answers;
#   (c) diffoscope on a sample of 50 differing PE pairs of the trees (none
#       of the large ones), each pair timed, against twinlens-diff on the
#       same 50 pairs, one process per pair: goal 100 times faster per pair;
#   (d) twinlens-diff --headers-only DIR1 DIR2, the header rows alone (the
#       figure bench/folder_benchmark.sh measures on its own trees);
#   (e) the peak resident memory (GNU time's "Maximum resident set size")
#       and the time of twinlens-diff on two 4 GiB sparse files, PE headers
#       at the start and one byte apart at 3.5 GiB: goal at most 64 MiB;
#       and the same pair with the 32-bit Windows build under Wine, if
#       build/win32/cli/twinlens-diff.exe has been built.
#
# Warm cache: each command runs once before it is timed; (a), (b), (d) and
# --brief take turns. Prints each run's time, the medians and the ratios. The
# machine's load average is printed before and after: run it when the
# machine is otherwise idle.
#
# Timed with bash's own clock ($EPOCHREALTIME); memory with GNU time
# (/usr/bin/time -v). Installs GNU time and diffoscope (diffoscope-minimal)
# with apt-get if they are missing.
#
# Usage: bash bench/bytes_benchmark.sh [RUNS [PAIR_RUNS [LARGE_MIB [WORK_DIR]]]]
#   RUNS       timed runs of (a), (b), (d) and --brief, default 5
#   PAIR_RUNS  timed runs of twinlens-diff on each of the 50 pairs, default 5
#              (diffoscope runs on them once)
#   LARGE_MIB  the size of the 300 large sparse files of each tree, default
#              8 MiB: the trees are then about 7 GiB of real bytes and 4.7
#              GiB of holes, which stay in the page cache of a 23 GiB
#              machine, and a run of (a) takes a few seconds
#   WORK_DIR   where the trees go, default build/bytes-benchmark
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
pair_runs=${2:-5}
large_mib=${3:-8}
work=${4:-build/bytes-benchmark}
sample=50

install_package() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$1" >/dev/null ||
    { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y "$1" >/dev/null; }
}
[[ -x /usr/bin/time ]] || install_package time
command -v diffoscope >/dev/null || install_package diffoscope-minimal

cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j 2 >/dev/null
build=build/linux-release
diff_command=$build/cli/twinlens-diff
make_trees=$build/bench/twinlens_make_folder_trees

# The trees are made again only when the generator or its arguments changed:
# tree two is some 4 GB of copies.
mkdir -p "$work"
made_with="$(sha256sum "$make_trees" | cut -d' ' -f1) --copies --large-mib $large_mib"
if [[ "$(cat "$work/made-with" 2>/dev/null)" != "$made_with" ]]; then
  rm -f "$work/made-with"
  "$make_trees" --copies --large-mib "$large_mib" "$work" >"$work/trees.txt"
  sync # the copies written back now, not during the timed runs
  echo "$made_with" >"$work/made-with"
fi
cat "$work/trees.txt"
one=$work/one
two=$work/two
echo "apparent size: $(du -sh --apparent-size "$work/one" "$work/two" | cut -f1 | paste -sd+), on disk: $(du -sh "$work/one" "$work/two" | cut -f1 | paste -sd+) (tree one's real files are links to $(du -sh --apparent-size /usr/lib/i386-linux-gnu/wine/i386-windows 2>/dev/null | cut -f1) of Wine's DLLs)"

source bench/timing.sh


# Status 1 is "they differ", which they do. Reports go to /dev/null, as
# benchmark tools do: written, but not stored.
run_a() { "$diff_command" "$one" "$two" >/dev/null || (($? == 1)); }
run_b() { diff -rq "$one" "$two" >/dev/null || (($? == 1)); }
run_d() { "$diff_command" --headers-only "$one" "$two" >/dev/null || (($? == 1)); }
# As diff -q answers: a line a pair, its verdict.
run_q() { "$diff_command" --brief "$one" "$two" >/dev/null || (($? == 1)); }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "warming the cache"
{ "$diff_command" "$one" "$two" || true; } | tail -n 1 >"$work/a-summary.txt"
diff -rq "$one" "$two" >"$work/b.txt" || true
run_d
run_q

# The sample: differing pairs as diff -rq lists them, both files PE files
# and none of the large ones, 50 taken at even steps round the list. The
# step shares no factor with the list's length, so that it does not fall
# in step with the trees' pattern of kinds of change.
pairs=()
while IFS=$'\t' read -r x y; do
  [[ "$(head -c 2 "$x")" == MZ && "$(head -c 2 "$y")" == MZ ]] || continue
  (($(stat -c %s "$x") < large_mib << 20)) || continue
  pairs+=("$x"$'\t'"$y")
done < <(sed -n 's/^Files \(.*\) and \(.*\) differ$/\1\t\2/p' "$work/b.txt")
candidates=${#pairs[@]}
if ((candidates < sample)); then
  echo "only $candidates differing pairs of PE files to sample" >&2
  exit 1
fi
gcd() { local x=$1 y=$2 t; while ((y)); do t=$((x % y)) x=$y y=$t; done; echo "$x"; }
step=$((candidates / sample))
while (($(gcd "$step" "$candidates") != 1)); do step=$((step + 1)); done
picked=()
for ((i = 0; i < sample; ++i)); do picked+=("${pairs[i * step % candidates]}"); done
first=()
second=()
for pair in "${picked[@]}"; do
  first+=("${pair%%$'\t'*}")
  second+=("${pair#*$'\t'}")
done

a=() b=() d=() q=()
for ((i = 1; i <= runs; ++i)); do
  a+=("$(timed run_a)")
  b+=("$(timed run_b)")
  d+=("$(timed run_d)")
  q+=("$(timed run_q)")
  printf 'run %d: (a) %.3f s  (b) %.3f s  (d) %.3f s  --brief %.3f s\n' "$i" "${a[-1]}" "${b[-1]}" \
    "${d[-1]}" "${q[-1]}"
done

# (c): each pair as two files, one process per pair.
run_pairs() {
  local i
  for ((i = 0; i < sample; ++i)); do
    "$diff_command" "${first[i]}" "${second[i]}" >/dev/null || (($? == 1))
  done
}
run_diffoscope() { timeout 600 diffoscope "$1" "$2" >/dev/null || (($? == 1)); }
echo "the sample: $sample of $candidates differing pairs of PE files under $large_mib MiB"
run_pairs
run_diffoscope "${first[0]}" "${second[0]}"
c=()
for ((i = 0; i < sample; ++i)); do
  c+=("$(timed run_diffoscope "${first[i]}" "${second[i]}")")
  printf 'pair %2d: diffoscope %.3f s  %s (%s bytes)\n' "$((i + 1))" "${c[-1]}" \
    "${first[i]#"$one"/}" "$(stat -c %s "${first[i]}")"
done
# The floor under any one-process-a-pair figure here: starting a process
# that does nothing, and starting this one (its C++ runtime and OpenSSL's
# libcrypto loaded) to print its version.
run_floor() {
  local i
  for ((i = 0; i < sample; ++i)); do "$@" >/dev/null; done
}
run_floor /bin/true
run_floor "$diff_command" --version
t=() v=()
for ((i = 1; i <= pair_runs; ++i)); do
  t+=("$(timed run_floor /bin/true)")
  v+=("$(timed run_floor "$diff_command" --version)")
done
# Each pair's own time: the median of PAIR_RUNS runs, set against
# diffoscope's on the same pair.
run_one() { "$diff_command" "$1" "$2" >/dev/null || (($? == 1)); }
pt=() ratios=()
for ((i = 0; i < sample; ++i)); do
  times=()
  for ((k = 0; k < pair_runs; ++k)); do times+=("$(timed run_one "${first[i]}" "${second[i]}")"); done
  pt+=("$(median "${times[@]}")")
  ratios+=("$(awk -v c="${c[i]}" -v t="${pt[-1]}" 'BEGIN { print c / t }')")
  printf 'pair %2d: twinlens-diff %.4f s, diffoscope / twinlens-diff = %.0f\n' "$((i + 1))" \
    "${pt[-1]}" "${ratios[-1]}"
done

# (e): two 4 GiB files, sparse but for their first 4 KiB, one byte apart
# at 3.5 GiB.
headers_from=/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll
[[ -f "$headers_from" ]] || headers_from=${first[0]}
for big in big-1 big-2; do
  head -c 4096 "$headers_from" >"$work/$big.dll"
  truncate -s 4G "$work/$big.dll"
done
printf '\001' | dd of="$work/big-2.dll" bs=1 seek=$((7 << 29)) conv=notrunc status=none
# Prints "SECONDS KIB": the time of "$@" and its peak resident memory.
measured() {
  local start end status=0
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/time-v.txt" "$@" >/dev/null 2>"$work/e-stderr.txt" || status=$?
  end=$EPOCHREALTIME
  if ((status != 1)); then
    echo "failed ($status): $*" >&2
    cat "$work/e-stderr.txt" "$work/time-v.txt" >&2
    exit 1
  fi
  awk -v end="$end" -v start="$start" '/Maximum resident set size/ { kib = $NF }
    END { printf "%.4f %d\n", end - start, kib }' "$work/time-v.txt"
}
# Once first, as every command here: the holes' pages are made on the
# first read.
measured "$diff_command" "$work/big-1.dll" "$work/big-2.dll" >/dev/null
e_time=() e_rss=()
for ((i = 1; i <= 3; ++i)); do
  result=$(measured "$diff_command" "$work/big-1.dll" "$work/big-2.dll")
  read -r seconds kib <<<"$result"
  e_time+=("$seconds")
  e_rss+=("$kib")
  printf 'run %d: (e) 4 GiB pair %.3f s, peak resident %d KiB\n' "$i" "$seconds" "$kib"
done
win32=build/win32/cli/twinlens-diff.exe
w_time=() w_rss=()
if [[ -f "$win32" ]]; then
  windows_path() {
    local path
    path=$(realpath "$1")
    echo "Z:${path//\//\\}"
  }
  wine_run=(sh cmake/wine/wine-run.sh build/win32/wine "$win32")
  # Its prefix made and its server started before the runs are timed.
  "${wine_run[@]}" --version >/dev/null 2>&1
  result=$(measured "${wine_run[@]}" --brief "$(windows_path "${first[0]}")" \
    "$(windows_path "${second[0]}")")
  read -r _ wine_floor <<<"$result"
  # Once: about a minute a run here.
  for ((i = 1; i <= 1; ++i)); do
    result=$(measured "${wine_run[@]}" "$(windows_path "$work/big-1.dll")" \
      "$(windows_path "$work/big-2.dll")")
    read -r seconds kib <<<"$result"
    w_time+=("$seconds")
    w_rss+=("$kib")
    printf 'run %d: (e) 4 GiB pair, 32-bit Windows build under Wine %.3f s, peak resident %d KiB\n' \
      "$i" "$seconds" "$kib"
  done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

ma=$(median "${a[@]}")
mb=$(median "${b[@]}")
md=$(median "${d[@]}")
mq=$(median "${q[@]}")
mc=$(median "${c[@]}")
ac=$(mean "${c[@]}")
mp=$(mean "${pt[@]}")
mpm=$(median "${pt[@]}")
mr=$(median "${ratios[@]}")
lr=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
echo
echo "Trees: $(find "$one" -type f | wc -l) + $(find "$two" -type f | wc -l) files; twinlens-diff's summary:"
echo "  $(cat "$work/a-summary.txt")"
printf '(a) twinlens-diff DIR1 DIR2            median %8.3f s\n' "$ma"
printf '    twinlens-diff --brief DIR1 DIR2    median %8.3f s  (a line a pair, as diff -q)\n' "$mq"
printf '(b) diff -rq DIR1 DIR2                 median %8.3f s\n' "$mb"
printf '(c) diffoscope, a pair                 median %8.3f s  (mean %.3f s, %d pairs)\n' \
  "$mc" "$ac" "$sample"
printf '    twinlens-diff, the same pairs        %8.4f s a pair (mean; median %.4f s; each pair the median of %d runs)\n' \
  "$mp" "$mpm" "$pair_runs"
mt=$(awk -v t="$(median "${t[@]}")" -v n="$sample" 'BEGIN { print t / n }')
mv=$(awk -v t="$(median "${v[@]}")" -v n="$sample" 'BEGIN { print t / n }')
printf '    start-up alone: /bin/true %.4f s, twinlens-diff --version %.4f s a run\n' "$mt" "$mv"
printf '(d) twinlens-diff --headers-only       median %8.3f s\n' "$md"
awk -v a="$ma" -v b="$mb" -v c="$mc" -v m="$ac" -v p="$mp" -v d="$md" -v v="$mv" -v q="$mq" -v r="$mr" -v l="$lr" 'BEGIN {
  printf "(b) / (a) = %.2f (goal: at least 1); (b) / (--brief) = %.2f\n", b / a, b / q
  printf "(c) diffoscope / twinlens-diff, a pair: median %.0f, lowest %.0f; all the pairs together %.0f (goal: at least 100)\n", r, l, m / p
  printf "    diffoscope / (twinlens-diff --version alone) = %.0f (median), %.0f (mean): the most any run of this program could reach\n", c / v, m / v
  printf "(a) / (d) = %.1f: reading every byte against the headers alone\n", a / d
}'
awk -v t="$(median "${e_time[@]}")" -v k="$(printf '%s\n' "${e_rss[@]}" | sort -n | tail -n 1)" 'BEGIN {
  printf "(e) 4 GiB pair: median %.3f s, peak resident %.1f MiB (goal: at most 64 MiB)\n", t, k / 1024
}'
if ((${#w_time[@]} > 0)); then
  awk -v t="$(median "${w_time[@]}")" -v k="$(printf '%s\n' "${w_rss[@]}" | sort -n | tail -n 1)" \
    -v f="$wine_floor" 'BEGIN {
    printf "    the same, 32-bit Windows build under Wine: %.3f s, peak resident %.1f MiB", t, k / 1024
    printf " (%.1f MiB on a pair of small files: Wine itself)\n", f / 1024
  }'
else
  echo "    the 32-bit Windows build: skipped, $win32 has not been built (cmake --preset win32)"
fi
