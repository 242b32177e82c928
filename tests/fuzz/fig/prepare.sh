# Sourced by tests/fuzz/run.sh: seeds made with the fig tests' kiwi encoder (the test schema, a
# random kiwi corpus, canvases and messages), and the schema for inputs of kind 2.
fig_tests="$dir/../../fig"
mkdir -p "$work/kiwi"
node "$fig_tests/kiwi_corpus.mjs" "$work/kiwi" 4242 40
node "$fig_tests/fuzz_seeds.mjs" "$work/seeds" "$work/kiwi" "$work/schema.bin"
export FIG_FUZZ_SCHEMA="$work/schema.bin"
