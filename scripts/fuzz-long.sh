#!/usr/bin/env bash
# The long fuzz run for developers: every fuzz target of tests/fuzz (built in build/fuzz by the
# normal build) for a while each, two at a time, after the replay of its kept inputs. Findings are
# printed and copied to build/fuzz/findings; a finding is mended and its input kept in the
# target's regressions/ folder.
#   scripts/fuzz-long.sh [seconds per target (600)] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in tests/fuzz/*/; do targets+=("$(basename "$d")"); done
fi
out=build/fuzz/long
mkdir -p "$out"
export FUZZ_FINDINGS="$PWD/build/fuzz/findings"
run_one() {
  local t=$1 seconds=$2 out=$3
  if bash tests/fuzz/run.sh "build/fuzz/${t}_fuzz" "tests/fuzz/$t" "$seconds" > "$out/$t.log" 2>&1; then
    echo "$t: nothing found ($(grep -o 'cov: [0-9]* ft: [0-9]*' "$out/$t.log" | tail -1), $(grep -o 'average_exec_per_sec: *[0-9]*' "$out/$t.log" | tail -1))"
  else
    echo "$t: FINDING (see $out/$t.log and $FUZZ_FINDINGS)"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P 2 -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out"
