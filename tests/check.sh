#!/usr/bin/env bash
# The whole test suite: the release build with warnings as errors, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the conversion fuzzer (its seed
# corpus replayed, then FUZZ_SECONDS of fuzzing, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset ci
cmake --workflow --preset sanitize

cmake --preset fuzz
cmake --build --preset fuzz
fuzzer=build/fuzz/fuzz/convert_fuzzer
"$fuzzer" -runs=0 fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 "$work" fuzz/corpus
echo "fuzzing: no finding in ${FUZZ_SECONDS:-60} seconds"
