#!/usr/bin/env bash
# The whole test suite, as parts: each runs whatever an earlier one did, under a time
# limit of its own, its whole output in a log file of its own. The terminal shows a line
# for each part as it ends (passed, FAILED or left out, and its time), and for a failed
# part what failed: the failing tests' own output, or the end of its log, and the log's
# path. The run ends with the summary: every part, every skipped test with its reason; the
# exit status is 1 when a part failed. The logs are removed after a green run and kept
# after a failed one (their folder is named). With CI set, the failed parts' logs are also
# printed whole, before the summary.
#
# Run as root on Debian, it first installs what the suite uses (tests/install-packages.sh).
# Then: xterm.js from the npm registry at the version tests/xterm/package-lock.json pins;
# the width table against Unicode's data files; the formatting and shell checks; the
# macOS program cross-compiled with zig (tests/zig pins it), made universal and zipped; the
# Windows programs for x64
# and x86 and their zips; the release build with warnings as errors and its tests (the
# Windows program's under Wine with them), the Wine tests again against the x86 program,
# and the suite against the portable POSIX build; a build without GoogleTest or gzip; the
# packages (tests/packaging.sh); the release build for five other architectures under
# qemu-user (tests/cross-architectures.sh) and the Debian package cross-built; the suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer; and
# the conversion fuzzer (FUZZ_SECONDS of fuzzing, 60 by default).
#
# Everything the run makes outside the checkout and its build folders is in a scratch
# folder of its own (TMPDIR for the tests and the tools they run), removed at the end.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# The parts' own steps. Each runs in a shell of its own (check.sh --part NAME) that stops
# at its first failing command; the runner below starts it so, under its time limit.

# Configures and builds a preset, then runs its tests.
build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1" --parallel "$jobs" --output-junit "$part_junit/$1.xml"
}

# The x86 Windows program under Wine: every Wine test of the release build's suite, run
# against it.
windows32_under_wine() {
  TARNWICK_WINDOWS_EXE=$PWD/build/windows32/tarnwick.exe ctest --preset ci -R '^UnderWine[.]|^windows[.]' \
    --parallel "$jobs" --output-junit "$part_junit/windows32.xml"
}

# The npm packages that the folder $1's package-lock.json pins (xterm.js, zig), at the
# version and sha512 it pins, with no install script run. Behind a proxy that signs the
# registry's connections with a certificate this machine does not hold (a fresh root
# inside a sandbox), the packages are fetched again without the certificate check: what is
# installed is still only what the lock file's sha512 admits, and a failed install leaves
# nothing behind.
npm_packages() {
  # npm's retries wait a minute in all by default; a certificate it does not trust will not
  # change in that time.
  local install=(npm ci --no-audit --no-fund --ignore-scripts --fetch-retry-mintimeout=1000
                 --fetch-retry-maxtimeout=4000) log=$scratch/npm-ci.log
  cd "$1"
  if "${install[@]}" > "$log" 2>&1; then
    cat "$log"
  elif grep -qE 'SELF_SIGNED_CERT_IN_CHAIN|UNABLE_TO_GET_ISSUER_CERT|UNABLE_TO_VERIFY_LEAF_SIGNATURE' "$log"; then
    cat "$log"
    echo "the registry's certificate is not one this machine trusts: fetching again, checked by the lock file's sha512 alone"
    "${install[@]}" --strict-ssl=false || { rm -rf node_modules; return 1; }
  else
    cat "$log"
    rm -rf node_modules
    return 1
  fi
}

# The macOS program cross-compiled for both of its architectures with zig, hardened, with
# warnings as errors: it compiles and links, and is a Mach-O executable of that
# architecture (it cannot run here).
macos_builds() {
  (npm_packages tests/zig)
  local architecture magic
  for architecture in x86_64 arm64; do
    cmake --preset "macos-$architecture"
    cmake --build --preset "macos-$architecture"
    # The Mach-O header: the 64-bit magic, then the processor (x86-64 7, arm64 12, with the
    # 64-bit flag).
    magic=$(od -An -tx1 -N8 "build/macos-$architecture/tarnwick" | tr -d ' \n')
    case $architecture in
      x86_64) test "$magic" = cffaedfe07000001 ;;
      arm64) test "$magic" = cffaedfe0c000001 ;;
    esac
    echo "build/macos-$architecture/tarnwick: a Mach-O executable for $architecture"
  done
}

width_table() { python3 tools/make_cell_widths.py --check; }

formatting() {
  local sources scripts
  mapfile -t sources < <(git ls-files '*.cpp' '*.h')
  clang-format-14 --dry-run -Werror "${sources[@]}"
  echo "${#sources[@]} files as .clang-format has them"
  mapfile -t scripts < <(git ls-files '*.sh' .ci/run debian/tests/convert)
  shellcheck "${scripts[@]}"
  echo "shellcheck: ${#scripts[@]} scripts without a finding"
}

without_googletest() {
  # Only the compiler and the build tools on the PATH, and CMake told to look nowhere else:
  # the program needs nothing more.
  local bin=$scratch/bin
  rm -rf "$bin" build/no-gtest
  mkdir "$bin"
  for tool in cmake ninja c++ g++ gcc cc as ld ar ranlib sh; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  PATH="$bin" cmake -S . -B build/no-gtest -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF | tee "$scratch/no-gtest.log"
  grep -q "GoogleTest not found: the tests are left out" "$scratch/no-gtest.log"
  grep -q "gzip not found: the man page and the changelog are left out" "$scratch/no-gtest.log"
  PATH="$bin" cmake --build build/no-gtest
  test -x build/no-gtest/tarnwick && test ! -e build/no-gtest/tests
}

cross_table() {
  rm -rf "$scratch/cross"
  mkdir "$scratch/cross"
  bash tests/cross-architectures.sh "$scratch/cross"
}

fuzzing() {
  cmake --preset fuzz
  cmake --build --preset fuzz
  local fuzzer=build/fuzz/fuzz/convert_fuzzer
  "$fuzzer" -runs=0 fuzz/corpus
  rm -rf "$scratch/corpus"
  mkdir "$scratch/corpus"
  # libFuzzer's line for each input it adds or shortens says nothing a failure needs.
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 "$scratch/corpus" fuzz/corpus 2>&1 |
    sed -E '/^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)/d'
  echo "fuzzing: no finding in ${FUZZ_SECONDS:-60} seconds"
}

if [ "${1-}" = --part ]; then
  shift
  set -euo pipefail
  "$@"
  exit
fi

# The runner.

fail() { echo "check.sh: $*" >&2; exit 1; }

# Every path below is built on these two folders: without them, nothing is done.
if ! scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-check.XXXXXXXX") || [ ! -d "$scratch" ]; then
  fail "no scratch folder could be made in ${TMPDIR:-/tmp} (TMPDIR); nothing was done"
fi
if ! logs=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-check-logs.XXXXXXXX") || [ ! -d "$logs" ]; then
  rm -rf "$scratch"
  fail "no folder for the logs could be made in ${TMPDIR:-/tmp} (TMPDIR); nothing was done"
fi
failures=0
current=""
finish() {
  [ -z "$current" ] || kill -TERM "$current" 2>/dev/null
  rm -rf "$scratch"
  [ "$failures" = 0 ] && rm -rf "$logs"
}
trap finish EXIT
trap 'failures=$((failures + 1)); echo; echo "check.sh: stopped; the logs so far are in $logs"; exit 130' INT TERM HUP

# The tests' and the tools' temporary files (lintian's, Wine's servers', tmux's) go here.
# Other users may pass through (the tests that run as other users need it), not list it.
mkdir "$scratch/tmp" "$scratch/junit"
chmod 711 "$scratch" "$scratch/tmp"
export TMPDIR=$scratch/tmp scratch
export jobs=${jobs:-$(nproc)}
# npm's cache is the run's own, not the home's.
export npm_config_cache=$scratch/npm
summary=$scratch/summary.txt
skipped=$scratch/skipped.txt
: > "$summary"
: > "$skipped"
number=0
started=$SECONDS

# Shows a part's outcome as it ends, and keeps it for the summary.
outcome() {
  echo "$1" | tee -a "$summary"
}

# Runs a part: at most $1 seconds of the command "$2 ..." named $name, its output in its
# own log. A part that exits 77 was left out: its last line says why.
part() {
  local limit=$1 name=$2 status=0 log slug began
  shift 2
  number=$((number + 1))
  slug=$(printf '%02d-%s' "$number" "$(echo "$name" | tr -cs 'A-Za-z0-9' '-' | sed 's/-$//')")
  log=$logs/$slug.log
  export part_junit=$scratch/junit/$slug
  mkdir "$part_junit"
  began=$SECONDS
  timeout --kill-after=30 "$limit" "$@" > "$log" 2>&1 < /dev/null &
  current=$!
  wait "$current" || status=$?
  current=""
  local took="$((SECONDS - began)) s"
  python3 tests/support/junit.py skipped "$name" "$part_junit"/*.xml >> "$skipped" 2>/dev/null
  if [ "$status" = 0 ]; then
    outcome "passed    $name ($took)"
  elif [ "$status" = 77 ]; then
    outcome "left out  $name: $(tail -n 1 "$log" | sed 's/^left out: //')"
  else
    failures=$((failures + 1))
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
      outcome "FAILED    $name (timed out after $limit s)"
    else
      outcome "FAILED    $name (exit status $status, $took)"
    fi
    echo "$log" >> "$scratch/failed-logs.txt"
    echo "          the whole log: $log" >> "$summary"
    local tests=$scratch/failed-tests.txt
    python3 tests/support/junit.py failed "$log" "$part_junit"/*.xml > "$tests" 2>/dev/null
    if [ -s "$tests" ]; then
      echo "  the tests that failed, with the end of their output:"
      sed 's/^/  /' "$tests"
      grep -v '^ ' "$tests" | sed "s/^/          $name: /" >> "$summary"
    else
      echo "  the end of its log:"
      tail -n 60 "$log" | cut -c 1-240 | sed 's/^/  | /'
    fi
    echo "  the whole log: $log"
  fi
}

# A part that cannot run here, and why.
left_out() {
  outcome "left out  $1: $2"
}

# One of the steps above, as a part.
step() {
  local limit=$1 name=$2
  shift 2
  part "$limit" "$name" "$BASH" tests/check.sh --part "$@"
}

is_root() { [ "$(id -u)" = 0 ]; }
have() { command -v "$1" >/dev/null; }
in_checkout() { git rev-parse HEAD >/dev/null 2>&1; }

# Why an architecture's Debian package cannot be cross-built here, or nothing when it can:
# its C and C++ libraries at the native ones' versions are needed.
cross_libraries_lacking() {
  local architecture=$1 native library version
  native=$(dpkg --print-architecture)
  for library in libc6 libstdc++6 libgcc-s1; do
    version=$(dpkg-query -W -f='${Version}' "$library:$native" 2>/dev/null)
    [ "$(dpkg-query -W -f='${Version}' "$library:$architecture" 2>/dev/null)" = "$version" ] && continue
    if apt-cache madison "$library:$architecture" 2>/dev/null |
         awk -F' [|] ' -v version="$version" '$2 == version { found = 1 } END { exit !found }'; then
      echo "$library:$architecture $version is not installed (tests/install-packages.sh as root installs it)"
    else
      echo "$library:$architecture $version is not in the archive"
    fi
    return
  done
}

echo "tests/check.sh: the parts' logs are in $logs"
if is_root && have apt-get; then
  part 1800 "the packages the suite needs" bash tests/install-packages.sh
else
  left_out "the packages the suite needs" "needs root (it uses what the machine has)"
fi
if have npm && have node; then
  step 600 "a second terminal emulator for the tests: xterm.js" npm_packages tests/xterm
else
  left_out "a second terminal emulator for the tests: xterm.js" "no Node.js and npm (the screen cases run in tmux alone)"
fi
if [ -f /usr/share/unicode/EastAsianWidth.txt ] && have python3; then
  step 300 "the table of character widths" width_table
else
  left_out "the table of character widths" "no unicode-data"
fi
if have clang-format-14 && have shellcheck && in_checkout; then
  step 300 "formatting and shell scripts" formatting
else
  left_out "formatting and shell scripts" "no clang-format-14, shellcheck or git checkout"
fi
if have npm && have node; then
  step 1800 "macOS program for x86_64 and arm64, cross-compiled with zig" macos_builds
else
  left_out "macOS program for x86_64 and arm64" "no Node.js and npm (zig comes from the npm registry)"
fi
if have npm && have node && have llvm-lipo-14 && have llvm-strip-14 && have zip; then
  part 1200 "macOS program made universal, and its zip" bash tests/packaging.sh "$scratch" macos-zip
else
  left_out "macOS program made universal, and its zip" "no Node.js and npm, llvm-lipo-14 and llvm-strip-14 (llvm-14) or zip"
fi
if have x86_64-w64-mingw32-g++-posix; then
  part 1200 "Windows program for x64 and its zip" bash tests/packaging.sh "$scratch" windows-zip win64
else
  left_out "Windows program for x64 and its zip" "no mingw-w64 (g++-mingw-w64-x86-64-posix)"
fi
if have i686-w64-mingw32-g++-posix; then
  part 1200 "Windows program for x86 and its zip" bash tests/packaging.sh "$scratch" windows-zip win32
else
  left_out "Windows program for x86 and its zip" "no mingw-w64 for x86 (g++-mingw-w64-i686-posix)"
fi
step 3600 "release build and tests" build_and_test ci
# Wine's 32-bit half is Debian's wine32:i386, whose loader is /usr/lib/wine/wine.
# Its tests are the release build's: where that part failed before it made them, they are
# not run, rather than reported not found.
if [ ! -e build/windows32/tarnwick.exe ]; then
  left_out "the x86 Windows program's tests under Wine" "the x86 program was not built"
elif [ ! -x build/ci/tests/tarnwick_tests ]; then
  left_out "the x86 Windows program's tests under Wine" "the release build's tests were not built (its part failed)"
elif [ ! -x /usr/lib/wine/wine ]; then
  left_out "the x86 Windows program's tests under Wine" "no wine32:i386 (Wine's 32-bit half; tests/install-packages.sh as root installs it where the archive has it)"
else
  step 1800 "the x86 Windows program's tests under Wine" windows32_under_wine
fi
# The other POSIX systems' ways (what FreeBSD takes, and macOS where it has nothing of its
# own), exercised here: the suite against a build without Linux's own calls.
step 3600 "the portable POSIX build and its tests" build_and_test portable
step 900 "build without GoogleTest or gzip" without_googletest
if have lintian && have dpkg-deb; then
  part 1200 "install, .deb and lintian" bash tests/packaging.sh "$scratch" deb
else
  left_out "install, .deb and lintian" "no lintian or dpkg-dev"
fi
if have dpkg-buildpackage && have dh && have lintian && in_checkout; then
  part 1800 "the Debian source package" bash tests/packaging.sh "$scratch" source
else
  left_out "the Debian source package" "no dpkg-dev, debhelper or lintian, or no git checkout"
fi
if in_checkout && have x86_64-w64-mingw32-g++-posix && have i686-w64-mingw32-g++-posix && have dpkg-deb &&
   have faketime; then
  part 1200 "reproducible packages" bash tests/packaging.sh "$scratch" reproducible
else
  left_out "reproducible packages" "no git checkout, mingw-w64 for x64 and x86, dpkg-dev or faketime"
fi
cross_missing=()
for tool in i686-linux-gnu-g++ aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ powerpc64le-linux-gnu-g++ \
            s390x-linux-gnu-g++ qemu-i386 qemu-aarch64 qemu-arm qemu-ppc64le qemu-s390x; do
  have "$tool" || cross_missing+=("$tool")
done
if [ "${#cross_missing[@]}" = 0 ]; then
  step 2400 "other architectures under qemu: i686, aarch64, armhf, ppc64el, s390x" cross_table
else
  left_out "other architectures under qemu" "no ${cross_missing[*]}"
fi
left_out "the test suite under qemu" "the table above runs there; the tests of signals, limits, terminals and process names need a native process"
for architecture in arm64 armhf s390x; do
  name="the Debian package cross-built for $architecture"
  if ! have dpkg-buildpackage || ! have dh || ! in_checkout; then
    left_out "$name" "no dpkg-dev, debhelper or git checkout"
  elif lacking=$(cross_libraries_lacking "$architecture") && [ -n "$lacking" ]; then
    left_out "$name" "$lacking"
  else
    part 1200 "$name" bash tests/packaging.sh "$scratch" cross "$architecture"
  fi
done
step 3600 "sanitizers" build_and_test sanitize
# The copy runs on a thread of its own beside the progress text.
step 3600 "ThreadSanitizer" build_and_test threads
if have clang++; then
  step 1200 "fuzzing" fuzzing
else
  left_out "fuzzing" "no clang"
fi

if [ -n "${CI-}" ] && [ -s "$scratch/failed-logs.txt" ]; then
  while read -r log; do
    printf '\n=== the whole log of a failed part: %s\n' "$log"
    cat "$log"
  done < "$scratch/failed-logs.txt"
fi
printf '\n=== summary\n'
cat "$summary"
if [ -s "$skipped" ]; then
  echo "tests skipped, with their reasons:"
  sed 's/^/  /' "$skipped"
else
  echo "no test was skipped"
fi
parts=$(grep -c -v '^ ' "$summary")
passed=$(grep -c '^passed' "$summary")
echo "$passed of $parts parts passed, $failures failed, $((parts - passed - failures)) left out, in $((SECONDS - started)) s"
if [ "$failures" = 0 ]; then
  echo "the logs are removed: everything passed"
else
  echo "the logs are kept in $logs"
fi
[ "$failures" = 0 ]
