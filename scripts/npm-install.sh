#!/usr/bin/env bash
# Installs the npm packages of each folder given (relative to the checkout) when its lock file or
# package.json is newer than the stamp left by the last install, and leaves it alone otherwise. Both
# scripts/install-deps.sh and the build call it, so a fresh build folder doesn't reinstall (npm ci
# empties node_modules, which would pull the packages from under tests already running).
set -euo pipefail
cd "$(dirname "$0")/.."
for dir in "$@"; do
  dir="${dir%/}"
  [[ -f "$dir/package.json" ]] || continue
  stamp="$dir/node_modules/.morvane-installed"
  lock="$dir/package-lock.json"
  if [[ ! -f "$stamp" || "$dir/package.json" -nt "$stamp" || ( -f "$lock" && "$lock" -nt "$stamp" ) ]]; then
    echo "npm install in $dir"
    (cd "$dir" && if [[ -f package-lock.json ]]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
    touch "$stamp"
  fi
done
