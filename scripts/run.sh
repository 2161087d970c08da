#!/usr/bin/env bash
# Builds the program and runs it under Wine with a private prefix
# (build/wine-run/prefix), in the zh_CN locale its Chinese texts need: the
# 64-bit program, or with --win32 the 32-bit one. The two sample files are
# copied to C:\samples\ in the prefix, to open from there.
#
# With a reachable X display in $DISPLAY it runs in the foreground until the
# window is closed and ends with the program's exit code. Without one it
# starts a virtual display, waits for the window, saves a screenshot, prints
# the screenshot's path, closes the program as its close button would, and
# stops the virtual display and the Wine server it started.
# Usage: scripts/run.sh [--win32]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=win64
case "${1:-}" in
  "") ;;
  --win32) preset=win32 ;;
  *)
    echo "usage: scripts/run.sh [--win32]" >&2
    exit 2
    ;;
esac

bash scripts/setup-machine.sh
echo "building the $preset twinlens.exe and the sample files" >&2
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 2 --target twinlens twinlens_sample_files >/dev/null
program="$PWD/build/$preset/app/twinlens.exe"

display_reachable() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}
if display_reachable; then user_display=$DISPLAY; else user_display=""; fi

. cmake/wine/wine-env.sh
wine_use_state "$PWD/build/wine-run"
wine=$(wine_loader_for "$program")

copy_samples() {
  wine_copy_samples "build/$preset"
  echo 'sample files: C:\samples\twinlens-sample-1.exe and C:\samples\twinlens-sample-2.exe' >&2
}

if [ -n "$user_display" ]; then
  export DISPLAY=$user_display
  wine_prepare_prefix
  wine_managed_windows Y
  copy_samples
  echo "running $preset twinlens.exe on $DISPLAY; close its window to end" >&2
  code=0
  "$wine" "$program" || code=$?
  # Wine's own helper processes of this prefix end shortly after the program.
  "$TWINLENS_WINESERVER" -w
  exit "$code"
fi

# No display: a virtual one, and everything started here is stopped on exit.
program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    "$TWINLENS_WINE64" taskkill /F /IM twinlens.exe >/dev/null 2>&1 || true
  fi
  wine_stop
}
trap cleanup EXIT

wine_start_display
echo "no display reachable: started Xvfb on $DISPLAY" >&2
wine_prepare_prefix
wine_managed_windows N
copy_samples
"$wine" "$program" >"$wine_state/program.log" 2>&1 &
program_pid=$!

# Wine gives the top-level window an X window with its title.
shown=""
for _ in $(seq 1 600); do
  if xwininfo -name Twinlens 2>/dev/null | grep -q 'Map State: IsViewable'; then
    shown=yes
    break
  fi
  if ! kill -0 "$program_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$shown" ]; then
  echo "twinlens.exe showed no window; see $wine_state/program.log" >&2
  exit 1
fi
sleep 1 # its first paint

shot="$wine_state/screenshot.png"
import -window root "$shot"
echo "$shot"

# Without /F, taskkill sends the window WM_CLOSE: the program ends as if its
# close button had been pressed.
"$TWINLENS_WINE64" taskkill /IM twinlens.exe >/dev/null 2>&1 || true
for _ in $(seq 1 150); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
  echo "twinlens.exe did not close" >&2
  exit 1
fi
code=0
wait "$program_pid" || code=$?
program_pid=""
echo "twinlens.exe closed with exit code $code" >&2
exit "$code"
