# What the benchmark scripts share: timing a command with bash's own clock,
# and the median and mean of figures. Sourced, not run.

# Runs "$@" and prints the seconds it took; a failure ends the benchmark.
timed() {
  local start end status=0
  start=$EPOCHREALTIME
  "$@" || status=$?
  end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "failed ($status): $*" >&2
    exit 1
  fi
  awk -v end="$end" -v start="$start" 'BEGIN { printf "%.4f\n", end - start }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mean() { printf '%s\n' "$@" | awk '{ s += $1 } END { print s / NR }'; }
