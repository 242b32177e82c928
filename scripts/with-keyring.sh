#!/usr/bin/env bash
# Inside a D-Bus session: starts gnome-keyring's Secret Service, unlocked with an empty password,
# then runs the given command.
set -euo pipefail
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
exec "$@"
