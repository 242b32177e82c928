#!/usr/bin/env bash
# Installs what is missing, builds Morvane and starts it. Without a display it runs the core and
# the web bridge only; the bridge's address (with a fresh token) is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh morvane
if [[ -z "${MORVANE_WEB_TOKEN:-}" ]]; then
  MORVANE_WEB_TOKEN="$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
  export MORVANE_WEB_TOKEN
  echo "web bridge token: $MORVANE_WEB_TOKEN"
fi
exec build/morvane "$@"
