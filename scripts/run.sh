#!/usr/bin/env bash
# Installs what is missing, builds Morvane and starts it: the window on the current display. Without
# a display it runs the window on a virtual display (xvfb-run). The program prints the web bridge's
# address with a fresh token in its query ("[morvane] web bridge on http://127.0.0.1:<port>/__morvane/ui/?token=…"),
# which a browser opens as it is. A current build is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target morvane
if [[ -z "${MORVANE_WEB_TOKEN:-}" ]]; then
  MORVANE_WEB_TOKEN="$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
  export MORVANE_WEB_TOKEN
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/morvane "$@"
fi
exec build/morvane "$@"
