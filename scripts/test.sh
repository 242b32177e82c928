#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The tests run inside a private
# D-Bus session with an unlocked gnome-keyring (the Secret Service) and under a virtual display.
# Extra arguments go to ctest (for example -L unit, or -R Bridge). Tests mostly wait (for programs,
# browsers and loopback peers), so twice as many run at once as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec dbus-run-session -- bash scripts/with-keyring.sh \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build --output-on-failure --timeout 600 -j "$(( 2 * $(nproc) ))" "$@"
