#!/usr/bin/env bash
# The whole test suite. Run as root on Debian, it first installs what the suite needs
# (from Debian's archive, and xterm.js from the npm registry at the version that
# tests/xterm/package-lock.json pins). Then: the width table checked against Unicode's
# data files; the formatting check; the Windows program, cross-compiled, and its zip; the
# release build with warnings as errors and its tests (the Windows program's tests run
# under Wine with them); a build without GoogleTest or gzip; the package's build, its
# install, the .deb and lintian; the Debian source package, built as a distribution
# builds it; a second build of the packages, which must give the same bytes; the release
# build cross-compiled for five other architectures and run under qemu-user on a table of
# inputs against amd64's bytes, and the Debian package cross-built; the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer; and the
# conversion fuzzer (its seed corpus replayed, then FUZZ_SECONDS of fuzzing, 60 by
# default).
#
# Every part runs, whatever an earlier one did. The end is one summary: each part passed,
# failed, or was left out and why, and each test that was skipped, with its reason; the
# exit status is 1 when any part failed. Everything the run makes outside the checkout
# (temporary files of the tests and of the tools they run) is in a folder of its own,
# removed at the end.
set -uo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libgtest-dev clang clang-format-14 libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev lintian tmux sox ffmpeg
          util-linux coreutils gzip time strace python3 unicode-data nodejs xvfb xauth
          debhelper devscripts blhc xfsprogs e2fsprogs acl attr xxd qemu-user
          g++-i686-linux-gnu g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
          g++-powerpc64le-linux-gnu g++-s390x-linux-gnu)
# The other architectures: Debian's cross compiler (its triple) and the qemu-user that runs
# its programs. s390x is big-endian; i686 and armhf are 32-bit.
cross_targets=(i686-linux-gnu:i386 aarch64-linux-gnu:aarch64 arm-linux-gnueabihf:arm
               powerpc64le-linux-gnu:ppc64le s390x-linux-gnu:s390x)
# The architectures whose Debian packages are cross-built; dpkg-shlibdeps needs their C
# and C++ libraries installed beside amd64's.
cross_packages=(arm64 armhf s390x)

jobs=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The tests' and the tools' temporary files (lintian's, Wine's servers', tmux's) go here.
mkdir "$scratch/tmp"
# Other users may pass through (the tests that run as other users need it), not list it.
chmod 711 "$scratch" "$scratch/tmp"
export TMPDIR="$scratch/tmp"
summary="$scratch/summary.txt"
skipped="$scratch/skipped.txt"
: > "$summary"
: > "$skipped"
failures=0

step() { printf '\n=== %s\n' "$*"; }

# Runs a part: a function, in a shell of its own that stops at its first failing command.
# Its outcome goes into the summary; the run goes on either way.
part() {
  local name=$1
  shift
  step "$name"
  ( set -euo pipefail; "$@" )
  local status=$?
  if [ "$status" = 0 ]; then
    echo "passed    $name" >> "$summary"
  else
    echo "FAILED    $name (exit status $status)" >> "$summary"
    failures=$((failures + 1))
  fi
}

# A part that cannot run here, and why.
left_out() {
  step "$1"
  echo "left out: $2"
  echo "left out  $1: $2" >> "$summary"
}

# Configures and builds a preset, then runs its tests.
build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  run_tests "$1"
}

# Runs a test preset; the tests it skipped, with the reasons they gave, go into the
# summary.
run_tests() {
  local junit="$scratch/ctest-$1.xml" status=0
  ctest --preset "$1" --parallel "$jobs" --output-junit "$junit" || status=$?
  python3 - "$1" "$junit" >> "$skipped" <<'EOF'
import sys, xml.etree.ElementTree as tree
preset, junit = sys.argv[1], sys.argv[2]
try:
    cases = tree.parse(junit).getroot().iter("testcase")
except (OSError, tree.ParseError):
    sys.exit(0)
for case in cases:
    if case.get("status") != "skipped" and case.find("skipped") is None:
        continue
    output = case.findtext("system-out") or ""
    lines = output.splitlines()
    # gtest says "file:line: Skipped" and then the reason; a script says "skipped: ...".
    reason = next((lines[i + 1] for i, line in enumerate(lines[:-1])
                   if line.endswith(": Skipped")), None)
    reason = reason or next((line for line in lines if line.startswith("skipped:")), None)
    reason = reason or (case.find("skipped").get("message") if case.find("skipped") is not None
                        else None) or "no reason given"
    print(f"{preset}: {case.get('name')}: {reason.strip()}")
EOF
  return "$status"
}

is_root() { [ "$(id -u)" = 0 ]; }

# The program's version: the newest entry of debian/changelog without the Debian revision.
program_version() { dpkg-parsechangelog -S Version | sed 's/-[^-]*$//'; }

# A field of an ELF file's header, as readelf -h names it ("Machine", "Class", "Type").
elf_field() { readelf -h "$1" | sed -n "s/^ *$2: *//p"; }

install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  local architecture library updated="" foreign=()
  for architecture in "${cross_packages[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
      dpkg --add-architecture "$architecture"
      updated=no
    fi
  done
  if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
    apt-get update
    updated=yes
    apt-get install -y "${packages[@]}"
  fi
  # A library of several architectures must be at one version in all of them: amd64's, as
  # it is after the install above.
  local native
  native=$(dpkg --print-architecture)
  for architecture in "${cross_packages[@]}"; do
    for library in libc6 libstdc++6 libgcc-s1; do
      foreign+=("$library:$architecture=$(dpkg-query -W -f='${Version}' "$library:$native")")
    done
  done
  if ! dpkg -s "${foreign[@]%=*}" >/dev/null 2>&1; then
    [ "$updated" = yes ] || apt-get update
    apt-get install -y --no-install-recommends "${foreign[@]}"
  fi
  # Debian's nodejs comes without npm, which its own package brings.
  if ! command -v npm >/dev/null; then
    apt-get update
    apt-get install -y npm
  fi
}

xterm_js() { (cd tests/xterm && npm ci --no-audit --no-fund); }

width_table() { python3 tools/make_cell_widths.py --check; }

formatting() {
  local sources
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools fuzz -name '*.cpp' -o -name '*.h')
  clang-format-14 --dry-run -Werror "${sources[@]}"
  echo "${#sources[@]} files as .clang-format has them"
}

windows_program() {
  cmake --preset windows
  cmake --build --preset windows
  rm -rf "$scratch/zip"
  (cd build/windows && cpack -B "$scratch/zip" >/dev/null)
  local zip top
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
}

without_googletest() {
  # Only the compiler and the build tools on the PATH, and CMake told to look nowhere else:
  # the program needs nothing more.
  rm -rf "$scratch/bin" build/no-gtest
  mkdir "$scratch/bin"
  for tool in cmake ninja c++ g++ gcc cc as ld ar ranlib sh; do
    ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
  done
  PATH="$scratch/bin" cmake -S . -B build/no-gtest -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF | tee "$scratch/no-gtest.log"
  grep -q "GoogleTest not found: the tests are left out" "$scratch/no-gtest.log"
  grep -q "gzip not found: the man page and the changelog are left out" "$scratch/no-gtest.log"
  PATH="$scratch/bin" cmake --build build/no-gtest
  test -x build/no-gtest/tarnwick && test ! -e build/no-gtest/tests
}

install_and_deb() {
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
  rm -rf "$scratch/deb"
  (cd build/package && cpack -G DEB -B "$scratch/deb" >/dev/null)
  local deb
  deb=$(echo "$scratch"/deb/tarnwick_*.deb)
  dpkg-deb -c "$deb" > "$scratch/deb-contents.txt"
  for path in usr/bin/tarnwick usr/share/man/man1/tarnwick.1.gz usr/share/doc/tarnwick/copyright \
              usr/share/doc/tarnwick/changelog.gz; do
    grep -q "\./$path\$" "$scratch/deb-contents.txt"
  done
  echo "install and $(basename "$deb"): program, man page, copyright and changelog in place"
  # One history: the version and date of debian/changelog's newest entry are the program's,
  # the man page's and the cpack package's, whose changelog is debian/changelog without
  # the Debian revisions; NEWS.md opens with that version.
  local version date
  version=$(program_version)
  date=$(date -u -d "$(dpkg-parsechangelog -S Date)" +%F)
  local banner
  banner=$("$scratch/usr/bin/tarnwick" || true)
  grep -qx "Version $version, by .*" <<< "$banner"
  zcat "$scratch/usr/share/man/man1/tarnwick.1.gz" | head -1 | grep -qF "\"$date\" \"tarnwick $version\""
  dpkg-deb -f "$deb" Version | grep -qx "$version"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tarnwick/changelog.gz | zcat |
    cmp - <(sed -E 's/^tarnwick \(([0-9.]+)-[^)]+\)/tarnwick (\1)/' debian/changelog)
  test "$(sed -n 's/^## \([0-9.]*\).*/\1/p' NEWS.md | head -1)" = "$version"
  echo "version $version of $date: the banner, the man page, the package, its changelog and NEWS.md"
  lintian --fail-on error,warning "$deb"
  echo "lintian: no errors, no warnings"
}

# The inputs of the table that every architecture's program converts, made in $1: the
# sample tone; a body of one byte; a last byte that is not 00; the header's version marker
# ending at byte 201 (the last it may) and at 202; the marker on the last byte; and a body
# past 2^24 bytes, where the progress count leaves the float's exact range.
cross_inputs() {
  local dir=$1 tone=samples/tone.voc
  mkdir -p "$dir"
  cp "$tone" "$dir/tone.voc"
  { head -c 26 "$tone"; printf '\0'; } > "$dir/one-byte-body.voc"
  { head -c -1 "$tone"; printf '\x80'; } > "$dir/no-terminator.voc"
  local end
  for end in 201 202; do
    { head -c $((end - 4)) /dev/zero | tr '\0' 'x'; printf '\x0a\x01\x29\x11'; tail -c +27 "$tone"; } \
      > "$dir/marker-at-$end.voc"
  done
  { head -c 22 "$tone"; printf '\x0a\x01\x29\x11'; } > "$dir/marker-on-last-byte.voc"
  { head -c 26 "$tone"; head -c $(((1 << 24) + 5)) < <(yes tarnwick); printf '\0'; } \
    > "$dir/body-past-2-24.voc"
}

# Runs a command ("$@") in folder $1, its standard output and exit status in $1/$2.stdout
# and $1/$2.status.
recorded() {
  local dir=$1 name=$2 status=0
  shift 2
  (cd "$dir" && "$@" > "$name.stdout") || status=$?
  echo "$status" > "$dir/$name.status"
}

# Runs the program ("$@") on the table in folder $1, beside the inputs' folder: each
# output, standard output and exit status in a file of its own. Also a missing input, the
# usage text, and a second run over an existing output.
cross_table() {
  local dir=$1 input
  shift
  mkdir -p "$dir"
  for input in "$dir"/../inputs/*.voc "$dir/../inputs/missing.voc"; do
    input=$(basename "$input" .voc)
    recorded "$dir" "$input" "$@" "../inputs/$input.voc" "$input.voc"
  done
  recorded "$dir" replaced "$@" ../inputs/tone.voc tone.voc
  recorded "$dir" usage "$@"
}

# Converts an input past 4 GiB (its body sparse zeros), with the program ("$@"), in folder
# $1 beside the input's: the output's size and checksum (the output itself removed at
# once), standard output and exit status.
cross_past_4_gib() {
  local dir=$1
  shift
  mkdir -p "$dir"
  recorded "$dir" out "$@" ../past-4-gib.voc out.voc
  stat -c %s "$dir/out.voc" > "$dir/out.size"
  sha256sum < "$dir/out.voc" > "$dir/out.sha256"
  rm "$dir/out.voc"
}

# The release build cross-compiled for each architecture with Debian's compilers, and run
# under qemu-user on the table: every output, text and exit status is amd64's, byte for
# byte; the 32-bit ones also on an input past 4 GiB.
other_architectures() {
  local cross=$scratch/cross target triple emulator program machine past
  rm -rf "$cross"
  cross_inputs "$cross/inputs"
  cmake --preset release -B "$cross/build/amd64" -DTARNWICK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$cross/build/amd64" >/dev/null
  cross_table "$cross/amd64" "$cross/build/amd64/tarnwick"
  # The table's cases must differ, or comparing them would prove little.
  test "$(cat "$cross/amd64/marker-at-201.status")" = 0
  test "$(cat "$cross/amd64/marker-at-202.status")" != 0
  test "$(stat -c %s "$cross/amd64/body-past-2-24.voc")" = $((26 + (1 << 24) + 5 + 1 + 10))
  mkdir -p "$cross/big"
  head -c 26 samples/tone.voc > "$cross/big/past-4-gib.voc"
  truncate -s $(((1 << 32) + 100)) "$cross/big/past-4-gib.voc"
  cross_past_4_gib "$cross/big/amd64" "$cross/build/amd64/tarnwick"
  test "$(cat "$cross/big/amd64/out.size")" = $(((1 << 32) + 100 + 10))
  for target in "${cross_targets[@]}"; do
    triple=${target%%:*}
    emulator=qemu-${target#*:}
    cmake --preset release -B "$cross/build/$triple" -DTARNWICK_BUILD_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/debian-cross.cmake" -DTARNWICK_TARGET="$triple" >/dev/null
    cmake --build "$cross/build/$triple" >/dev/null
    program=$cross/build/$triple/tarnwick
    machine=$(elf_field "$program" Machine)
    readelf -l "$program" | grep -q INTERP && { echo "$triple: not a static executable"; return 1; }
    cross_table "$cross/$triple" "$emulator" -L "/usr/$triple" "$program"
    diff -r "$cross/amd64" "$cross/$triple"
    past=""
    if [ "$(elf_field "$program" Class)" = ELF32 ]; then
      cross_past_4_gib "$cross/big/$triple" "$emulator" -L "/usr/$triple" "$program"
      diff -r "$cross/big/amd64" "$cross/big/$triple"
      past="; 32-bit, also on an input past 4 GiB"
    fi
    echo "$triple ($machine, $(elf_field "$program" Type | sed 's/^DYN .*/static PIE/; s/^EXEC .*/static/')) under $emulator: the amd64 outputs, texts and statuses$past"
  done
}

# The Debian package cross-built, as a distribution's cross build makes it.
debian_cross_packages() {
  local architecture dir deb compiles branch
  for architecture in "${cross_packages[@]}"; do
    dir=$scratch/cross-package/$architecture
    rm -rf "$dir"
    mkdir -p "$dir/tarnwick"
    git archive HEAD | tar -x -C "$dir/tarnwick"
    (cd "$dir/tarnwick" &&
      dpkg-buildpackage -a "$architecture" -Pnocheck -d -us -uc -b > "$dir/build.log" 2>&1) ||
      { tail -30 "$dir/build.log"; return 1; }
    deb=$(echo "$dir"/tarnwick_*_"$architecture".deb)
    test "$(dpkg-deb -f "$deb" Architecture)" = "$architecture"
    # Every compile has the flags debian/rules chooses for the architecture, and no other
    # architecture's.
    grep -E -- '-g\+\+ .* -c ' "$dir/build.log" > "$dir/compiles.txt"
    compiles=$(wc -l < "$dir/compiles.txt")
    test "$compiles" -gt 0
    test "$(grep -c -- -fstack-clash-protection "$dir/compiles.txt")" = "$compiles"
    test "$(grep -c -- -fcf-protection "$dir/compiles.txt")" = 0
    branch=0
    [ "$architecture" = arm64 ] && branch=$compiles
    test "$(grep -c -- -mbranch-protection=standard "$dir/compiles.txt")" = "$branch"
    dpkg-deb -x "$deb" "$dir/installed"
    echo "$(basename "$deb"): $(elf_field "$dir/installed/usr/bin/tarnwick" Machine), $compiles compiles with the architecture's flags"
  done
}

debian_source_package() {
  # Built as a distribution builds it: the upstream tarball made from the commit as the
  # README says, the source package from it (dpkg-buildpackage -S), and the binary
  # packages from that source package unpacked, its build dependencies installed from
  # debian/control, the distribution's own flags.
  local version
  version=$(program_version)
  rm -rf "$scratch/source"
  mkdir -p "$scratch/source/export"
  git archive --format=tar.gz --prefix="tarnwick-$version/" \
    -o "$scratch/source/export/tarnwick_$version.orig.tar.gz" HEAD
  tar -xzf "$scratch/source/export/tarnwick_$version.orig.tar.gz" -C "$scratch/source/export"
  (cd "$scratch/source/export/tarnwick-$version" && dpkg-buildpackage -us -uc -S > "$scratch/source.log" 2>&1) ||
    { tail -30 "$scratch/source.log"; return 1; }
  (cd "$scratch/source" && dpkg-source -x export/tarnwick_"$version"-*.dsc tarnwick >/dev/null)
  echo "the source package $(basename "$(echo "$scratch"/source/export/tarnwick_*.dsc)") from the upstream tarball"
  if is_root && command -v apt-get >/dev/null; then
    (cd "$scratch/source/tarnwick" && apt-get build-dep -y ./ >/dev/null)
  fi
  (cd "$scratch/source/tarnwick" && dpkg-buildpackage -us -uc -b > "$scratch/dpkg-buildpackage.log" 2>&1) ||
    { tail -50 "$scratch/dpkg-buildpackage.log"; return 1; }
  local changes compiles packaged
  changes=$(echo "$scratch"/source/tarnwick_*.changes)
  test -f "$(echo "$scratch"/source/tarnwick_*_amd64.deb)"
  test -f "$(echo "$scratch"/source/tarnwick-dbgsym_*_amd64.deb)"
  # Every compile has the distribution's flags, stack clash protection and, on x86,
  # control-flow protection (on arm64 branch protection).
  compiles=$(grep -cE '/c\+\+ .* -c ' "$scratch/dpkg-buildpackage.log")
  test "$compiles" -gt 0
  local architecture_flags=()
  case "$(dpkg-architecture -qDEB_HOST_ARCH)" in
    amd64|i386) architecture_flags=(-fcf-protection) ;;
    arm64) architecture_flags=(-mbranch-protection=standard) ;;
  esac
  for flag in -fstack-clash-protection "${architecture_flags[@]}" -fstack-protector-strong \
              -D_FORTIFY_SOURCE=2 -O2 -g; do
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
  lintian --pedantic --fail-on error,warning "$changes"
  echo "lintian --pedantic on $(basename "$changes"): no errors, no warnings"
  if command -v blhc >/dev/null; then
    # The build log as blhc reads it: every compile and link with the distribution's flags.
    blhc "$scratch/dpkg-buildpackage.log"
    echo "blhc on the build log: no missing flag"
  fi
  echo "$compiles compiles with the distribution's flags; the package and its -dbgsym built"
}

reproducible_packages() {
  # A second build of the same commit in another folder, some time later, without
  # SOURCE_DATE_EPOCH: the same .exe, .zip and .deb.
  sleep 1
  rm -rf "$scratch/again" "$scratch/again-zip" "$scratch/again-deb"
  git clone -q . "$scratch/again"
  (
    unset SOURCE_DATE_EPOCH
    cd "$scratch/again"
    cmake --preset windows >/dev/null && cmake --build --preset windows >/dev/null
    (cd build/windows && cpack -B "$scratch/again-zip" >/dev/null)
    cmake --preset package >/dev/null && cmake --build --preset package >/dev/null
    (cd build/package && cpack -G DEB -B "$scratch/again-deb" >/dev/null)
  )
  local zip deb
  zip=$(echo "$scratch"/zip/tarnwick-*-win64.zip)
  deb=$(echo "$scratch"/deb/tarnwick_*.deb)
  cmp build/windows/tarnwick.exe "$scratch/again/build/windows/tarnwick.exe"
  cmp "$zip" "$(echo "$scratch"/again-zip/tarnwick-*-win64.zip)"
  cmp "$deb" "$(echo "$scratch"/again-deb/tarnwick_*.deb)"
  echo "tarnwick.exe, $(basename "$zip") and $(basename "$deb"): the same bytes from two builds"
}

fuzzing() {
  cmake --preset fuzz
  cmake --build --preset fuzz
  local fuzzer=build/fuzz/fuzz/convert_fuzzer
  "$fuzzer" -runs=0 fuzz/corpus
  rm -rf "$scratch/corpus"
  mkdir "$scratch/corpus"
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 "$scratch/corpus" fuzz/corpus
  echo "fuzzing: no finding in ${FUZZ_SECONDS:-60} seconds"
}

have() { command -v "$1" >/dev/null; }
in_checkout() { git rev-parse HEAD >/dev/null 2>&1; }

if is_root && have apt-get; then
  part "the packages the suite needs" install_packages
else
  left_out "the packages the suite needs" "needs root (it uses what the machine has)"
fi
if have npm && have node; then
  part "a second terminal emulator for the tests: xterm.js" xterm_js
else
  left_out "a second terminal emulator for the tests: xterm.js" "no Node.js and npm (the screen cases run in tmux alone)"
fi
if [ -f /usr/share/unicode/EastAsianWidth.txt ] && have python3; then
  part "the table of character widths" width_table
else
  left_out "the table of character widths" "no unicode-data"
fi
if have clang-format-14; then
  part "formatting" formatting
else
  left_out "formatting" "no clang-format-14"
fi
if have x86_64-w64-mingw32-g++-posix; then
  part "Windows program and its zip" windows_program
else
  left_out "Windows program and its zip" "no mingw-w64 (g++-mingw-w64-x86-64-posix)"
fi
part "release build and tests" build_and_test ci
part "build without GoogleTest or gzip" without_googletest
if have lintian && have dpkg-deb; then
  part "install, .deb and lintian" install_and_deb
else
  left_out "install, .deb and lintian" "no lintian or dpkg-dev"
fi
if have dpkg-buildpackage && have dh && have lintian && in_checkout; then
  part "the Debian source package" debian_source_package
else
  left_out "the Debian source package" "no dpkg-dev, debhelper or lintian, or no git checkout"
fi
if in_checkout && have x86_64-w64-mingw32-g++-posix && have dpkg-deb; then
  part "reproducible packages" reproducible_packages
else
  left_out "reproducible packages" "no git checkout, mingw-w64 or dpkg-dev"
fi
cross_missing=()
for target in "${cross_targets[@]}"; do
  have "${target%%:*}-g++" || cross_missing+=("g++-${target%%:*}")
  have "qemu-${target#*:}" || cross_missing+=("qemu-${target#*:}")
done
if [ "${#cross_missing[@]}" = 0 ]; then
  part "other architectures under qemu: i686, aarch64, armhf, ppc64el, s390x" other_architectures
else
  left_out "other architectures under qemu" "no ${cross_missing[*]}"
fi
left_out "the test suite under qemu" "the table above runs there; the tests of signals, limits, terminals and process names need a native process"
if have dpkg-buildpackage && have dh && in_checkout &&
   dpkg -s "${cross_packages[@]/#/libstdc++6:}" >/dev/null 2>&1; then
  part "the Debian package cross-built for ${cross_packages[*]}" debian_cross_packages
else
  left_out "the Debian package cross-built" "no dpkg-dev, debhelper, git checkout or the targets' libraries (libstdc++6:arm64 ...)"
fi
part "sanitizers" build_and_test sanitize
# The copy runs on a thread of its own beside the progress text.
part "ThreadSanitizer" build_and_test threads
if have clang++; then
  part "fuzzing" fuzzing
else
  left_out "fuzzing" "no clang"
fi

step "summary"
cat "$summary"
if [ -s "$skipped" ]; then
  echo "tests skipped, with their reasons:"
  sed 's/^/  /' "$skipped"
else
  echo "no test was skipped"
fi
parts=$(wc -l < "$summary")
passed=$(grep -c '^passed' "$summary")
echo "$passed of $parts parts passed, $failures failed, $((parts - passed - failures)) left out"
[ "$failures" = 0 ]
