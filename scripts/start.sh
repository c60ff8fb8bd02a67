#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vorel (under Xvfb when no display is set).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_dependencies
build OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  log "No display: starting under xvfb-run"
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/vorel" "$@"
fi
exec "$BUILD_DIR/vorel" "$@"
