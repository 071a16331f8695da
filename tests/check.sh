#!/usr/bin/env bash
# The whole test suite: the Windows program cross-compiled (its end-to-end tables then
# run under Wine with the rest), the release build with warnings as errors, the install
# and the .deb, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the conversion fuzzer: its seed corpus replayed, then FUZZ_SECONDS of fuzzing
# (60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset windows
  cmake --build --preset windows
else
  echo "Not building the Windows program: mingw-w64 (g++-mingw-w64-x86-64-posix) is not installed"
fi

cmake --workflow --preset ci

# The install holds the program and its man page; the package holds the same.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/ci --prefix "$prefix/usr"
test -x "$prefix/usr/bin/tarnwick"
test -f "$prefix/usr/share/man/man1/tarnwick.1"
(cd build/ci && cpack -G DEB -B "$prefix/deb" >/dev/null)
dpkg-deb -c "$prefix"/deb/tarnwick_*.deb | grep -q './usr/bin/tarnwick$'
dpkg-deb -c "$prefix"/deb/tarnwick_*.deb | grep -q './usr/share/man/man1/tarnwick.1$'
echo "install and .deb: binary and man page in place"

cmake --workflow --preset sanitize

cmake --preset fuzz
cmake --build --preset fuzz
fuzzer=build/fuzz/fuzz/convert_fuzzer
"$fuzzer" -runs=0 fuzz/corpus
mkdir "$prefix/corpus"
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 "$prefix/corpus" fuzz/corpus
echo "fuzzing: no finding in ${FUZZ_SECONDS:-60} seconds"
