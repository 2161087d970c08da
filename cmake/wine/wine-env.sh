# How Twinlens's Windows programs run under Wine, in one place: the prefix,
# the DLL overrides, the debug channels, the locale, the virtual display and
# the loaders of the 64-bit and the 32-bit build. Sourced (POSIX sh) by
# wine-session.sh, wine-run.sh, scripts/run.sh and scripts/screenshot.sh; it
# runs nothing by itself.
#
# Each user of it has a state folder of its own: the Wine prefix lives in
# it, and while a virtual display runs, the display's number and its Xvfb's
# PID. Both builds' programs run in the same prefix.
#
# From the environment, if set: the loaders and the server, the screen of
# the virtual display, and Wine's debug channels (quiet by default).
TWINLENS_WINE64=${TWINLENS_WINE64:-/usr/lib/wine/wine64}
TWINLENS_WINE32=${TWINLENS_WINE32:-/usr/lib/wine/wine}
TWINLENS_WINESERVER=${TWINLENS_WINESERVER:-/usr/lib/wine/wineserver}
TWINLENS_SCREEN=${TWINLENS_SCREEN:-1024x768x24}

# Exports what Wine needs to run programs for the state folder $1 (created
# if missing) and sets wine_state to its absolute path.
wine_use_state() {
  mkdir -p "$1"
  wine_state=$(cd "$1" && pwd) # Wine wants an absolute prefix path
  export WINEPREFIX="$wine_state/prefix"
  export WINEDEBUG="${TWINLENS_WINEDEBUG:--all}"
  # Otherwise Wine may offer to download Mono and Gecko, in a dialog that
  # blocks a run without a screen.
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
  # Chinese captions render only under a Chinese locale, which also gives
  # the programs the ANSI code page 936.
  if locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
    export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
  fi
  # The folder's virtual display, while its Xvfb runs.
  if [ -s "$wine_state/display" ] && kill -0 "$(cat "$wine_state/xvfb.pid" 2>/dev/null)" 2>/dev/null; then
    DISPLAY=":$(cat "$wine_state/display")"
    export DISPLAY
  fi
}

# Prints the loader that matches the Windows program $1: the 32-bit one for
# a PE32 file (machine 0x14C), the 64-bit one otherwise. Given the other
# bitness, a loader hands the program to another process and only waits.
wine_loader_for() {
  pe_offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  machine=$(od -An -tx2 -j$((${pe_offset:-0} + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
  if [ "$machine" = 014c ]; then
    echo "$TWINLENS_WINE32"
  else
    echo "$TWINLENS_WINE64"
  fi
}

# Creates the prefix if it is missing, and makes it anew if it was created
# before wine32 was installed: its syswow64 then lacks the 32-bit DLLs and
# no wineboot fills them in.
wine_prepare_prefix() {
  if [ -f "$WINEPREFIX/system.reg" ] && [ -x "$TWINLENS_WINE32" ] &&
    [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    echo "the Wine prefix $WINEPREFIX predates wine32: making it anew" >&2
    "$TWINLENS_WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix $WINEPREFIX (once, about 15 s)" >&2
    "$TWINLENS_WINE64" wineboot -i >/dev/null 2>&1
    "$TWINLENS_WINESERVER" -w
  fi
}

# Whether a window manager frames the windows: "Y" on a real display, "N"
# on a virtual one, which has none; unmanaged windows there keep Wine from
# waiting for one each time a window is hidden.
wine_managed_windows() {
  if ! grep -qs "\"Managed\"=\"$1\"" "$WINEPREFIX/user.reg"; then
    "$TWINLENS_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$1" /f >/dev/null 2>&1
  fi
}

# Starts a virtual X display for the state folder and exports DISPLAY.
wine_start_display() {
  rm -f "$wine_state/display"
  # Xvfb picks a free display and writes its number to fd 4. setsid: it
  # outlives the script that starts it, up to wine_stop.
  setsid Xvfb -displayfd 4 -screen 0 "$TWINLENS_SCREEN" -nolisten tcp \
    4>"$wine_state/display" </dev/null >"$wine_state/xvfb.log" 2>&1 3>&- &
  echo $! >"$wine_state/xvfb.pid"
  tries=0
  while [ ! -s "$wine_state/display" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "Xvfb did not start; see $wine_state/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(cat "$wine_state/display")"
  export DISPLAY
}

# Stops what runs for the state folder: its Wine server with every program
# of the prefix, and its virtual display.
wine_stop() {
  if [ -d "$WINEPREFIX" ]; then
    "$TWINLENS_WINESERVER" -k >/dev/null 2>&1 || true
  fi
  if [ -f "$wine_state/xvfb.pid" ]; then
    kill "$(cat "$wine_state/xvfb.pid")" 2>/dev/null || true
    rm -f "$wine_state/xvfb.pid" "$wine_state/display"
  fi
}

# Copies the two sample files of the build folder $1 (build/win64, ...) to
# C:\samples\ in the prefix, the neutral folder the run command and the
# picture open them from.
wine_copy_samples() {
  mkdir -p "$WINEPREFIX/drive_c/samples"
  cp "$1/samples/twinlens-sample-1.exe" "$1/samples/twinlens-sample-2.exe" \
    "$WINEPREFIX/drive_c/samples/"
}
