#!/bin/sh
# Runs a dialog test program under Wine on the display that xvfb-run gave it,
# in a Wine prefix of its own. A virtual display has no window manager, so
# Wine is told to draw the windows' frames and captions itself (the
# screenshots then show the dialogs as a user sees them) and not to wait for
# a manager to map and unmap its windows.
# usage: run-on-display.sh <wine wrapper> <prefix> <program> [arguments]
wrapper=$1
prefix=$2
shift 2
export QX_WINEPREFIX="$prefix"
# A wineserver started by the first Wine program would inherit the test's
# output streams and keep them open after the test; start it here without them.
mkdir -p "$prefix"
WINEPREFIX="$prefix" wineserver </dev/null >/dev/null 2>&1
"$wrapper" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
"$wrapper" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
exec "$wrapper" --test "$@"
