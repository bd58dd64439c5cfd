#!/usr/bin/env bash
# Runs a test program on a private Xvfb display with the xcb platform (the offscreen platform
# drops the Material style's shader effects, so pixels would not be those of a desktop).
set -euo pipefail
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$@"
