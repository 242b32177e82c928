#!/usr/bin/env bash
# Installs what is missing, builds Morvane and starts it: the window on the current display. Without
# a display it runs the window on a virtual display (xvfb-run); the web bridge's address, with a
# fresh token, is printed so a browser can reach the interface.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh morvane
if [[ -z "${MORVANE_WEB_TOKEN:-}" ]]; then
  MORVANE_WEB_TOKEN="$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
  export MORVANE_WEB_TOKEN
  echo "web bridge token: $MORVANE_WEB_TOKEN"
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/morvane "$@"
fi
exec build/morvane "$@"
