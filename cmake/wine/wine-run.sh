#!/bin/sh
# Runs a Windows program, 64-bit or 32-bit, with the loader that matches it,
# inside the session that wine-session.sh started: its prefix and its
# virtual display. A 32-bit program on a machine that the session's probe
# found unable to run 32-bit code is not started: it reports itself skipped
# (exit code 77) with the probe's reason.
# Usage: wine-run.sh STATE_DIR PROGRAM.exe [ARGS...]
. "$(dirname "$0")/wine-env.sh"
wine_use_state "$1"
shift
loader=$(wine_loader_for "$1")
if [ "$loader" = "$TWINLENS_WINE32" ] && [ -s "$wine_state/no-32-bit" ]; then
  echo "SKIPPED: this machine cannot run 32-bit Windows programs: $(cat "$wine_state/no-32-bit")"
  exit 77
fi
exec "$loader" "$@" 3>&-
