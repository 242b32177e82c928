#!/usr/bin/env bash
# Runs the Figma canvas fuzz target for a bounded time on fresh seeds.
#   run.sh <fuzz binary> <seconds>
set -euo pipefail
fuzzer=$1
seconds=${2:-60}
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d /tmp/morvane-fig-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/kiwi"
node "$here/../kiwi_corpus.mjs" "$work/kiwi" 4242 40
node "$here/seeds.mjs" "$work/corpus" "$work/kiwi" "$work/schema.bin"
cd "$work"
FIG_FUZZ_SCHEMA="$work/schema.bin" "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
  -max_len=65536 -print_final_stats=1 "$work/corpus"
