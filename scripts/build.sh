#!/usr/bin/env bash
# Configures (scripts/configure.sh) and builds Morvane (Ninja) into build/. Extra arguments go to
# cmake --build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/configure.sh
cmake --build build "$@"
