#!/usr/bin/env bash
# Runs a test program on a private Xvfb display with the xcb platform (the offscreen platform
# drops the Material style's shader effects, so pixels would not be those of a desktop).
set -euo pipefail
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
display=(xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp")
# A sanitizer build: the GL library loads Mesa's software rasteriser and unloads it again before
# the leak check, which could then not name it. Loaded from the start (after the sanitizer's own
# runtime, which must come first), it stays, and scripts/lsan.supp names what it leaves.
rasteriser=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
asan=$(ldd "$1" | awk '/libasan/ {print $3; exit}')
if [ -n "$asan" ] && [ -f "$rasteriser" ]; then
  exec "${display[@]}" env LD_PRELOAD="$asan $rasteriser" "$@"
fi
exec "${display[@]}" "$@"
