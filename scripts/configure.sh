#!/usr/bin/env bash
# Configures the build folder build/ (Ninja, RelWithDebInfo) when it is not configured yet; a
# configured folder is left as it is. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
