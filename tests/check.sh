#!/usr/bin/env bash
# The whole test suite. Run as root on Debian, it first installs what the suite needs
# (from Debian's archive, and xterm.js from the npm registry at the version that
# tests/xterm/package-lock.json pins). Then: the width table checked against Unicode's
# data files; the formatting check; the Windows program, cross-compiled, and its zip; the
# release build with warnings as errors and its tests (the Windows program's tests run
# under Wine with them); a build without GoogleTest or gzip; the package's build, its
# install, the .deb and lintian; the Debian source package, built as a distribution
# builds it; a second build of the packages, which must give the same bytes; the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer;
# and the conversion fuzzer (its seed corpus replayed, then FUZZ_SECONDS of fuzzing, 60 by
# default). Whatever could not run here is named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libgtest-dev clang clang-format-14 libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev lintian tmux sox ffmpeg
          util-linux coreutils gzip time strace python3 unicode-data nodejs xvfb xauth
          debhelper devscripts xfsprogs e2fsprogs acl attr xxd)
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
    apt-get update
    apt-get install -y "${packages[@]}"
  fi
  # Debian's nodejs comes without npm, which its own package brings.
  if ! command -v npm >/dev/null; then
    apt-get update
    apt-get install -y npm
  fi
fi

jobs=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
not_run=()

step() { printf '\n=== %s\n' "$*"; }

# Configures and builds a preset, runs its tests, and keeps the names of those it skipped.
build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  run_tests "$1"
}

# Runs a test preset, keeping the names of the tests it skipped.
run_tests() {
  local log="$scratch/ctest-$1.log"
  ctest --preset "$1" --parallel "$jobs" 2>&1 | tee "$log"
  while IFS= read -r line; do not_run+=("$1: $line"); done \
    < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
}

step "a second terminal emulator for the tests: xterm.js"
if command -v npm >/dev/null && command -v node >/dev/null; then
  (cd tests/xterm && npm ci --no-audit --no-fund)
else
  not_run+=("xterm.js: Node.js and npm are not installed (the screen cases run in tmux alone)")
fi

step "the table of character widths"
if [ -f /usr/share/unicode/EastAsianWidth.txt ] && command -v python3 >/dev/null; then
  python3 tools/make_cell_widths.py --check
else
  not_run+=("the width table's check: unicode-data is not installed")
fi

step "formatting"
if command -v clang-format-14 >/dev/null; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools fuzz -name '*.cpp' -o -name '*.h')
  clang-format-14 --dry-run -Werror "${sources[@]}"
  echo "${#sources[@]} files as .clang-format has them"
else
  not_run+=("formatting check: clang-format-14 is not installed")
fi

step "Windows program and its zip"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset windows
  cmake --build --preset windows
  (cd build/windows && cpack -B "$scratch/zip" >/dev/null)
  zip=$(echo "$scratch"/zip/tarnwick-*-win64.zip)
  top=$(basename "$zip" .zip)
  diff <(cmake -E tar tf "$zip" | sort) <(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/tarnwick.exe")
  (cd "$scratch/zip" && cmake -E tar xf "$zip")
  for text in LICENSE.txt README.txt; do
    # Every line ends in CR LF.
    test "$(grep -c $'\r$' "$scratch/zip/$top/$text")" = "$(wc -l < "$scratch/zip/$top/$text")"
  done
  # The readme names every exit status and says what a drop does.
  for status in 0 1 2 129 130; do
    grep -q "^    $status " "$scratch/zip/$top/README.txt"
  done
  grep -q "Dropping two files" "$scratch/zip/$top/README.txt"
  echo "$(basename "$zip"): tarnwick.exe, LICENSE.txt and README.txt, with CR LF line ends"
else
  not_run+=("Windows program: mingw-w64 (g++-mingw-w64-x86-64-posix) is not installed")
fi

step "release build and tests"
build_and_test ci

step "build without GoogleTest or gzip"
# Only the compiler and the build tools on the PATH, and CMake told to look nowhere else:
# the program needs nothing more.
mkdir "$scratch/bin"
for tool in cmake ninja c++ g++ gcc cc as ld ar ranlib sh; do
  ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
rm -rf build/no-gtest
PATH="$scratch/bin" cmake -S . -B build/no-gtest -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF | tee "$scratch/no-gtest.log"
grep -q "GoogleTest not found: the tests are left out" "$scratch/no-gtest.log"
grep -q "gzip not found: the man page and the changelog are left out" "$scratch/no-gtest.log"
PATH="$scratch/bin" cmake --build build/no-gtest
test -x build/no-gtest/tarnwick && test ! -e build/no-gtest/tests

step "install, .deb and lintian"
# The release build is a static PIE.
readelf -h build/ci/tarnwick | grep -q 'DYN (Position-Independent Executable file)'
# A distribution's own level of fortified calls stands.
CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3" cmake --preset package -B "$scratch/fortify" >/dev/null
cmake --build "$scratch/fortify" >/dev/null
echo "the release build is position independent; CXXFLAGS with -D_FORTIFY_SOURCE=3 build"
# The package's build keeps the C library shared, as Debian's policy asks.
cmake --preset package
cmake --build --preset package
cmake --install build/package --prefix "$scratch/usr"
test -x "$scratch/usr/bin/tarnwick"
test -f "$scratch/usr/share/man/man1/tarnwick.1.gz"
test -f "$scratch/usr/share/doc/tarnwick/copyright"
(cd build/package && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(echo "$scratch"/deb/tarnwick_*.deb)
dpkg-deb -c "$deb" > "$scratch/deb-contents.txt"
for path in usr/bin/tarnwick usr/share/man/man1/tarnwick.1.gz usr/share/doc/tarnwick/copyright \
            usr/share/doc/tarnwick/changelog.gz; do
  grep -q "\./$path\$" "$scratch/deb-contents.txt"
done
echo "install and $(basename "$deb"): program, man page, copyright and changelog in place"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb"
  echo "lintian: no errors, no warnings"
else
  not_run+=("lintian: not installed")
fi

step "the Debian source package"
# Built as a distribution builds it: from a clean copy of the commit, its build
# dependencies installed from debian/control, the distribution's own flags.
if command -v dpkg-buildpackage >/dev/null && command -v dh >/dev/null && git rev-parse HEAD >/dev/null 2>&1; then
  mkdir "$scratch/source"
  git archive --prefix=tarnwick/ HEAD | tar -x -C "$scratch/source"
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    (cd "$scratch/source/tarnwick" && apt-get build-dep -y ./ >/dev/null)
  fi
  (cd "$scratch/source/tarnwick" && dpkg-buildpackage -us -uc -b > "$scratch/dpkg-buildpackage.log" 2>&1) ||
    { tail -50 "$scratch/dpkg-buildpackage.log"; exit 1; }
  # The package's version is the project's.
  test "$(cd "$scratch/source/tarnwick" && dpkg-parsechangelog -S Version | cut -d- -f1)" = \
       "$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  changes=$(echo "$scratch"/source/tarnwick_*.changes)
  test -f "$(echo "$scratch"/source/tarnwick_*_amd64.deb)"
  test -f "$(echo "$scratch"/source/tarnwick-dbgsym_*_amd64.deb)"
  # Every compile has the distribution's flags and control-flow protection.
  compiles=$(grep -cE '/c\+\+ .* -c ' "$scratch/dpkg-buildpackage.log")
  test "$compiles" -gt 0
  for flag in -fcf-protection -fstack-protector-strong -D_FORTIFY_SOURCE=2 -O2 -g; do
    test "$(grep -E '/c\+\+ .* -c ' "$scratch/dpkg-buildpackage.log" | grep -c -- "$flag")" = "$compiles"
  done
  grep -q "tests passed, 0 tests failed" "$scratch/dpkg-buildpackage.log"
  dpkg-deb -x "$(echo "$scratch"/source/tarnwick_*_amd64.deb)" "$scratch/installed"
  packaged="$scratch/installed/usr/bin/tarnwick"
  readelf -d "$packaged" | grep -q 'Shared library: \[libstdc++.so.6\]'
  readelf -d "$packaged" | grep -q 'BIND_NOW'
  readelf -h "$packaged" | grep -q 'DYN (Position-Independent Executable file)'
  if command -v hardening-check >/dev/null; then
    # Debian 12's start files carry no CET notes, so the linked program cannot show them.
    hardening-check --nocfprotection "$packaged"
  fi
  if command -v lintian >/dev/null; then
    lintian --pedantic --fail-on error,warning "$changes"
    echo "lintian --pedantic on $(basename "$changes"): no errors, no warnings"
  fi
  echo "$compiles compiles with the distribution's flags; the package and its -dbgsym built"
else
  not_run+=("the Debian source package: dpkg-dev and debhelper are not installed")
fi

step "reproducible packages"
# A second build of the same commit in another folder, some time later, without
# SOURCE_DATE_EPOCH: the same .exe, .zip and .deb.
if git rev-parse HEAD >/dev/null 2>&1 && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  sleep 1
  git clone -q . "$scratch/again"
  (
    unset SOURCE_DATE_EPOCH
    cd "$scratch/again"
    cmake --preset windows >/dev/null && cmake --build --preset windows >/dev/null
    (cd build/windows && cpack -B "$scratch/again-zip" >/dev/null)
    cmake --preset package >/dev/null && cmake --build --preset package >/dev/null
    (cd build/package && cpack -G DEB -B "$scratch/again-deb" >/dev/null)
  )
  cmp build/windows/tarnwick.exe "$scratch/again/build/windows/tarnwick.exe"
  cmp "$zip" "$(echo "$scratch"/again-zip/tarnwick-*-win64.zip)"
  cmp "$deb" "$(echo "$scratch"/again-deb/tarnwick_*.deb)"
  echo "tarnwick.exe, $(basename "$zip") and $(basename "$deb"): the same bytes from two builds"
else
  not_run+=("reproducible packages: no git checkout, or no mingw-w64")
fi

step "sanitizers"
build_and_test sanitize

step "ThreadSanitizer"
# The copy runs on a thread of its own beside the progress text.
build_and_test threads

step "fuzzing"
cmake --preset fuzz
cmake --build --preset fuzz
fuzzer=build/fuzz/fuzz/convert_fuzzer
"$fuzzer" -runs=0 fuzz/corpus
mkdir "$scratch/corpus"
"$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 "$scratch/corpus" fuzz/corpus
echo "fuzzing: no finding in ${FUZZ_SECONDS:-60} seconds"

step "done"
if [ ${#not_run[@]} -eq 0 ]; then
  echo "every part ran; no test was skipped"
else
  echo "passed, but these did not run here:"
  printf '  %s\n' "${not_run[@]}"
fi
