#!/bin/sh
# Starts or stops what one build's Windows tests run in: a virtual X display
# and a private Wine prefix with a persistent wineserver (set up as
# wine-env.sh says). CTest runs "start" as the setup of the build's Windows
# tests and "stop" as their cleanup, so nothing outlives a run.
#
# "probe" checks once that this machine runs 32-bit Windows programs, by
# running the tiny PE32 program PROBE.exe with the 32-bit loader. It passes
# if it runs, and otherwise records why not: the 32-bit tests then report
# themselves skipped with that reason (exit code 77). A machine that can run
# 32-bit code but where the probe still fails has a broken set-up, and the
# probe fails.
# Usage: wine-session.sh start|stop STATE_DIR
#        wine-session.sh probe STATE_DIR PROBE.exe
set -u
. "$(dirname "$0")/wine-env.sh"
action=$1
wine_use_state "$2"

# What a skip's reason goes to besides the test's own output: CTest shows
# no output of skipped tests, so scripts/test.sh hands the console on fd 3.
note() {
  echo "$1"
  if { true >&3; } 2>/dev/null; then echo "$1" >&3; fi
}

probe() {
  rm -f "$wine_state/no-32-bit"
  if [ ! -x "$TWINLENS_WINE32" ]; then
    reason="there is no 32-bit Wine loader at $TWINLENS_WINE32"
  else
    output=$("$TWINLENS_WINE32" "$1" 2>&1 3>&-)
    code=$?
    if [ $code -eq 0 ] && [ "$(echo "$output" | tr -d '\r')" = "32-bit code runs" ]; then
      echo "32-bit Windows programs run here ($TWINLENS_WINE32)"
      return 0
    fi
    # 126: the kernel refused the 32-bit loader; 127: it or a library is missing.
    if [ $code -ne 126 ] && [ $code -ne 127 ]; then
      echo "the 32-bit loader $TWINLENS_WINE32 runs but the probe failed (exit code $code):"
      echo "$output"
      return 1
    fi
    reason="$TWINLENS_WINE32 cannot run here (exit code $code): $(echo "$output" | tail -n 1)"
  fi
  echo "$reason" >"$wine_state/no-32-bit"
  note "SKIPPED: this machine cannot run 32-bit Windows programs: $reason"
  return 77
}

case "$action" in
  start)
    wine_stop
    rm -f "$wine_state/no-32-bit"
    wine_start_display || exit 1
    # Whatever Wine starts here lives on after this script (wineserver and
    # its services), so none of it may hold this script's output open: CTest
    # waits for that output to close.
    (
      wine_prepare_prefix
      # A persistent wineserver saves each test the server's start-up.
      "$TWINLENS_WINESERVER" -p
      # Starts the prefix's services here, with this log as their output,
      # before any test can start them with its own.
      "$TWINLENS_WINE64" wineboot
      wine_managed_windows N
    ) </dev/null >"$wine_state/wine-session.log" 2>&1 3>&-
    echo "Wine session ready on display $DISPLAY"
    ;;
  stop)
    wine_stop
    echo "Wine session stopped"
    ;;
  probe)
    probe "$3"
    ;;
  *)
    echo "usage: $0 start|stop STATE_DIR, or probe STATE_DIR PROBE.exe" >&2
    exit 2
    ;;
esac
