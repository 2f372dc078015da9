#!/usr/bin/env bash
# Starts a built program, under a virtual X server when there is no display.
set -euo pipefail
program=${1:-build/release/src/tovane-desktop}
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi
exec xvfb-run -a -s "-screen 0 1920x1200x24" "$program"
