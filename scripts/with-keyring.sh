#!/usr/bin/env bash
# Inside a D-Bus session: starts gnome-keyring's Secret Service on a private, throw-away keyring
# folder (so an existing login keyring of the user is never touched), unlocked, then runs the given
# command.
set -euo pipefail
keyring_home="$(mktemp -d /tmp/morvane-keyring-XXXXXX)"
trap 'rm -rf "$keyring_home"' EXIT
eval "$(printf 'morvane-test-keyring' | XDG_DATA_HOME="$keyring_home" \
  gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL
# The lock that tests writing this keyring's entries take among themselves (tests/support/
# keyring_lock.hpp) belongs to this keyring, so test runs beside each other never wait for another.
export MORVANE_TEST_KEYRING_LOCK="$keyring_home/keyring.lock"
"$@"
