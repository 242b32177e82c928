#!/usr/bin/env bash
# Inside a D-Bus session: starts gnome-keyring's Secret Service on a private, throw-away keyring
# folder (so an existing login keyring of the user is never touched), unlocked, then runs the given
# command.
#
# The daemon answers its starter before it has taken its name on the bus, so the command starts
# only once the Secret Service is there: a first call that came before it would have the bus start
# the user's own keyring instead (the bus's activation file). At the end the daemon is stopped and
# waited for: it removes its folder in $XDG_RUNTIME_DIR as it ends, and left to end on its own when
# the bus went it did so after the session had ended, beside a caller already deleting that folder
# (the folder then stayed); one whose bus ended while it was still taking its name ran on for good.
set -euo pipefail
keyring_home="$(mktemp -d /tmp/morvane-keyring-XXXXXX)"
keyring_pid=

# Whether process $1 still runs (a zombie has ended).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

end_keyring() {
  if [[ -n "$keyring_pid" ]]; then
    kill -TERM "$keyring_pid" 2>/dev/null || true
    # It ends within milliseconds; after 10 s it is killed (its folder may then stay).
    for ((i = 0; i < 500; i++)); do
      running "$keyring_pid" || break
      sleep 0.02
    done
    if running "$keyring_pid"; then
      echo "with-keyring: the keyring daemon did not end within 10 s of SIGTERM; killed" >&2
      kill -KILL "$keyring_pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$keyring_home"
}
trap end_keyring EXIT

eval "$(printf 'morvane-test-keyring' | XDG_DATA_HOME="$keyring_home" \
  gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL

# The daemon's process, once it holds the Secret Service's name (within 30 s).
for ((i = 0; i < 1500; i++)); do
  if reply=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null); then
    keyring_pid=${reply##* }
    break
  fi
  sleep 0.02
done
if [[ -z "$keyring_pid" ]]; then
  echo "with-keyring: the keyring's Secret Service did not appear on the session bus within 30 s" >&2
  exit 1
fi

# The lock that tests writing this keyring's entries take among themselves (tests/support/
# keyring_lock.hpp) belongs to this keyring, so test runs beside each other never wait for another.
export MORVANE_TEST_KEYRING_LOCK="$keyring_home/keyring.lock"
"$@"
