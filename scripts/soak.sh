#!/usr/bin/env bash
# Runs the whole suite N times in a row (scripts/soak.sh N [--load] [ctest arguments...]) and
# prints, per run, the tests that failed by name, what the run left in its temporary folder and
# which of the program's processes (and of the tests' keyring daemons) still ran after it; the
# last line is "N runs, K green".
# With --load, a CPU load runs beside the suite on every core (stress-ng at the lowest priority),
# as on a user's busy machine. Builds once first, like scripts/test.sh.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/soak.sh N [--load] [ctest arguments...]" >&2; exit 2; }
[[ $# -ge 1 && "$1" =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
shift
load=0
if [[ "${1:-}" == --load ]]; then
  load=1
  shift
fi

scripts/install-deps.sh || exit 1
scripts/build.sh || exit 1

root=$(pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/morvane-soak-logs-XXXXXX")
stress_pid=
stop_load() {
  if [[ -n "$stress_pid" ]]; then
    kill "$stress_pid" 2>/dev/null
    wait "$stress_pid" 2>/dev/null
    stress_pid=
  fi
}
trap stop_load EXIT
trap 'stop_load; exit 130' INT TERM

if ((load)); then
  cores=$(nproc)
  echo "load: stress-ng on $cores cores at nice 19"
  nice -n 19 stress-ng --cpu "$cores" --timeout 0 --quiet &
  stress_pid=$!
fi

green=0
for ((run = 1; run <= runs; run++)); do
  # Each run gets an empty temporary folder, so that what it leaves behind can be listed.
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvane-soak-run-XXXXXX")
  log="$logs/run-$run.log"
  start=$(date +%s)
  TMPDIR="$tmp" dbus-run-session -- bash scripts/with-keyring.sh \
    xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir build --output-on-failure --timeout 600 -j "$(( 2 * $(nproc) ))" "$@" \
    >"$log" 2>&1
  code=$?
  seconds=$(( $(date +%s) - start ))
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
  if ((code == 0)); then
    green=$((green + 1))
    echo "run $run: green in ${seconds} s (${summary:-no summary})"
  else
    echo "run $run: failed in ${seconds} s (exit $code; ${summary:-no summary}), log $log"
    # ctest's closing list: "  123 - Name (Failed)".
    sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' |
      sed -E 's/^\s+[0-9]+ - /  failed: /'
  fi
  # The program's own leftovers: folders named after it, its marked temporaries (hidden names
  # holding ".morvane-tmp-"), and its processes still running.
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 \( -name 'morvane-*' -o -name '.*.morvane-tmp-*' \) -printf '%f\n' | sort)
  if [[ -n "$left" ]]; then
    echo "$left" | sed 's/^/  left in TMPDIR: /'
    # What each left folder held, with times and owners, for finding who wrote it (the folder
    # itself goes with the run's TMPDIR below).
    while read -r name; do
      find "$tmp/$name" -printf '%TT %u %M %s %P\n' | head -n 40
    done <<<"$left" > "$logs/run-$run.left.txt"
    echo "  (their contents: $logs/run-$run.left.txt)"
  fi
  running=$(pgrep -a -f "^$root/build/morvane( |$)" || true)
  if [[ -n "$running" ]]; then
    echo "$running" | sed 's/^/  still running: /'
  fi
  # Keyring daemons of the tests' sessions (scripts/with-keyring.sh) that outlived them: their
  # keyring folder is gone (those of suites running beside this one still have theirs).
  for pid in $(pgrep -x gnome-keyring-d || true); do
    home=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | sed -n 's/^XDG_DATA_HOME=//p')
    if [[ "$home" == */morvane-keyring-* && ! -d "$home" ]]; then
      echo "  still running: keyring daemon $pid of $home"
    fi
  done
  rm -rf "$tmp"
done

stop_load
echo "$runs runs, $green green"
