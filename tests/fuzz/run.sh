#!/usr/bin/env bash
# Runs one fuzz target: first every kept input once (regressions/: inputs that once found a fault;
# seeds/: hand-written examples), then fuzzing for a bounded time from them. Any finding fails the
# run and the input that found it is printed.
#   run.sh <fuzz binary> <target folder (tests/fuzz/<name>)> <seconds> [libFuzzer options...]
# A target folder may hold prepare.sh (sourced with $work set: more seeds, environment) and dict
# (a libFuzzer dictionary). With FUZZ_FINDINGS set to a folder, findings are copied there too.
set -euo pipefail
fuzzer=$(realpath "$1")
dir=$(realpath "$2")
seconds=${3:-20}
shift 3 || shift $#
work=$(mktemp -d /tmp/morvane-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/seeds"
if [[ -f "$dir/prepare.sh" ]]; then
  source "$dir/prepare.sh"
fi
options=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$work/" -print_final_stats=1)
if [[ -f "$dir/dict" ]]; then
  options+=(-dict="$dir/dict")
fi

show_findings() {
  local found=0
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
    [[ -e "$f" ]] || continue
    found=1
    if [[ -n "${FUZZ_FINDINGS:-}" ]]; then
      mkdir -p "$FUZZ_FINDINGS"
      cp "$f" "$FUZZ_FINDINGS/$(basename "$dir")-$(basename "$f")"
    fi
    echo "=== finding $(basename "$f") ($(stat -c %s "$f") bytes); keep it in $dir/regressions/ once mended"
    echo "--- as text (first 4 KiB):"
    head -c 4096 "$f" | cat -v
    echo
    echo "--- base64 (first 48 KiB):"
    head -c 49152 "$f" | base64 -w 100
  done
  return $found
}

cd "$work"
inputs=()
for sub in regressions seeds; do
  if [[ -d "$dir/$sub" ]]; then
    while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$dir/$sub" -type f -print0 | sort -z)
  fi
done
while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$work/seeds" -type f -print0 | sort -z)

status=0
if ((${#inputs[@]})); then
  echo "replaying ${#inputs[@]} kept inputs"
  # Each file is run once; libFuzzer names the file it runs, so a failure names its input.
  "$fuzzer" "${options[@]}" "$@" "${inputs[@]}" > "$work/replay.log" 2>&1 || status=$?
  if ((status)); then
    cat "$work/replay.log"
    echo "a kept input failed (see the file named above)"
    exit $status
  fi
fi
if ((seconds > 0)); then
  corpora=("$work/corpus" "$work/seeds")
  for sub in regressions seeds; do [[ -d "$dir/$sub" ]] && corpora+=("$dir/$sub"); done
  "$fuzzer" "${options[@]}" -max_total_time="$seconds" "$@" "${corpora[@]}" || status=$?
  if ((status)); then
    show_findings || true
    exit $status
  fi
fi
