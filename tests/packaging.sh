#!/usr/bin/env bash
# The packages' checks, one step a call, run from the project's root by tests/check.sh:
#
#     bash tests/packaging.sh WORK windows-zip win64|win32
#                                                   a Windows program and its zip
#     bash tests/packaging.sh WORK macos-zip        the macOS program made universal, and
#                                                   its zip
#     bash tests/packaging.sh WORK deb              the install, the cpack .deb, lintian
#     bash tests/packaging.sh WORK source           the Debian source package, as a
#                                                   distribution builds it
#     bash tests/packaging.sh WORK reproducible     a second build: the same bytes
#     bash tests/packaging.sh WORK cross ARCH       the Debian package cross-built
#
# WORK is a folder of the run's own, where each step leaves what it made; `reproducible`
# compares against what `windows-zip`, `macos-zip` and `deb` left there.
set -euo pipefail
[ "$#" -ge 2 ] || { echo "usage: packaging.sh WORK STEP [ARCH]" >&2; exit 2; }
work=$1 step=$2
[ -d "$work" ] || { echo "packaging.sh: $work is no folder" >&2; exit 2; }
cd "$(dirname "$0")/.."

# The program's version and its release's date: NEWS.md's newest heading, "## 1.0.0
# (2026-12-24)".
program_version() { sed -n 's/^## \([0-9.]*\) (.*/\1/p' NEWS.md | head -1; }
release_date() { sed -n 's/^## [0-9.]* (\(.*\))$/\1/p' NEWS.md | head -1; }

# The Debian directory as the checkout has it (the upstream tarball leaves it out), into
# the unpacked source in $1.
debian_directory_into() {
  git ls-files -z debian | tar -c --null -T - | tar -x -C "$1"
}

# Lints a .changes as a sponsor does, with every tag shown: no error, warning or
# information tag but those overridden (each override says why), and each pedantic or
# experimental tag left named in the README's packaging section.
lint_as_a_sponsor() {
  local changes=$1 tag
  lintian --pedantic -I -E --display-experimental --fail-on error,warning,info "$changes" |
    tee "$work/lintian.txt"
  while read -r tag; do
    sed -n '/^## Packages/,/^## /p' README.md | grep -- "\`$tag\`" > /dev/null ||
      { echo "lintian's $tag on $(basename "$changes") is not named in the README's packaging section"; return 1; }
  done < <(sed -n 's/^[PX]: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
  echo "lintian --pedantic -I -E on $(basename "$changes"): no error, warning or information tag left"
}

# A field of an ELF file's header, as readelf -h names it ("Machine", "Class", "Type").
elf_field() { readelf -h "$1" | sed -n "s/^ *$2: *//p"; }

# The Windows program for $1, win64 (x64) or win32 (x86), and its zip.
windows_zip() {
  local windows=$1 preset format zip top
  case $windows in
    win64) preset=windows format=pei-x86-64 ;;
    win32) preset=windows32 format=pei-i386 ;;
    *) echo "packaging.sh: no Windows $windows" >&2; return 2 ;;
  esac
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  rm -rf "$work/zip-$windows"
  (cd "build/$preset" && cpack -B "$work/zip-$windows" >/dev/null)
  zip=$(echo "$work/zip-$windows"/tarnwick-*-"$windows".zip)
  top=$(basename "$zip" .zip)
  diff <(cmake -E tar tf "$zip" | sort) <(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/tarnwick.exe")
  (cd "$work/zip-$windows" && cmake -E tar xf "$zip")
  for text in LICENSE.txt README.txt; do
    # Every line ends in CR LF.
    test "$(grep -c $'\r$' "$work/zip-$windows/$top/$text")" = "$(wc -l < "$work/zip-$windows/$top/$text")"
  done
  # The readme names every exit status, says what a drop does and the oldest Windows.
  for status in 0 1 2 129 130; do
    grep -q "^    $status " "$work/zip-$windows/$top/README.txt"
  done
  grep -q "Dropping two files" "$work/zip-$windows/$top/README.txt"
  grep -q "Windows 7 or later" "$work/zip-$windows/$top/README.txt"
  # The PE header: the machine, and Windows 7 (6.1) as the oldest system and subsystem.
  local exe=$work/zip-$windows/$top/tarnwick.exe header
  x86_64-w64-mingw32-objdump -f "$exe" | grep -q "file format $format\$"
  header=$(x86_64-w64-mingw32-objdump -p "$exe")
  for field in MajorOSystemVersion:6 MinorOSystemVersion:1 MajorSubsystemVersion:6 MinorSubsystemVersion:1; do
    grep -qE "^${field%%:*}[[:space:]]+${field#*:}\$" <<< "$header"
  done
  echo "$(basename "$zip"): tarnwick.exe (Windows 7 or later in its header), LICENSE.txt and README.txt, with CR LF line ends"
}

# The macOS program's zip, into the folder $1, from the checkout it is called in: the x86_64
# and arm64 programs of the macOS presets (cross-compiled with zig, tests/zig), stripped
# with Debian's llvm-strip (which signs the arm64 program anew) and joined into one
# universal program with its llvm-lipo, beside what the arm64 build installs (its manual
# page, readme and licence), zipped with the commit's time on every file.
make_macos_zip() {
  local into=$1 version top architecture epoch
  version=$(program_version)
  top=tarnwick-$version-macos
  for architecture in x86_64 arm64; do
    cmake --preset "macos-$architecture" >/dev/null
    cmake --build --preset "macos-$architecture" >/dev/null
  done
  rm -rf "$into"
  cmake --install build/macos-arm64 --prefix "$into/$top" >/dev/null
  mkdir "$into/slices"
  for architecture in x86_64 arm64; do
    llvm-strip-14 -o "$into/slices/$architecture" "build/macos-$architecture/tarnwick"
  done
  llvm-lipo-14 -create "$into/slices/x86_64" "$into/slices/arm64" -output "$into/$top/tarnwick"
  rm -r "$into/slices"
  epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
  # A zip keeps local times (in one zone for every build) and, without -X, the owner and
  # the times of last access and change too.
  (cd "$into" && touch -d "@$epoch" "$top" "$top"/* &&
     TZ=UTC zip -q -X "$top.zip" "$top/LICENSE.txt" "$top/README.txt" "$top/tarnwick" "$top/tarnwick.1")
}

# The macOS zip as macOS reads it: the files, the universal program's two slices (their
# processors, their oldest macOS, libSystem alone, the arm64 slice's signature with its page
# hashes computed again), and the readme's oldest macOS and quarantine command.
macos_zip() {
  local dir=$work/zip-macos version zip top
  make_macos_zip "$dir"
  version=$(program_version)
  top=tarnwick-$version-macos
  zip=$dir/$top.zip
  rm -rf "$dir/unpacked"
  mkdir "$dir/unpacked"
  diff <(cmake -E tar tf "$zip" | sort) \
       <(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/tarnwick" "$top/tarnwick.1")
  (cd "$dir/unpacked" && cmake -E tar xf "$zip")
  python3 tests/support/macho.py "$dir/unpacked/$top/tarnwick" 11.0
  local readme=$dir/unpacked/$top/README.txt
  grep -q "^TARNWICK $version for macOS$" "$readme"
  grep -q "It runs on macOS 11 (Big Sur) or later" "$readme"
  grep -qx "    xattr -d com.apple.quarantine tarnwick" "$readme"
  head -1 "$dir/unpacked/$top/tarnwick.1" | grep -qF "\"tarnwick $version\""
  echo "$(basename "$zip"): a universal tarnwick (x86_64 and arm64, macOS 11 or later), its manual page, README.txt and LICENSE.txt"
}

cpack_deb() {
  # The release build is a static PIE.
  readelf -h build/ci/tarnwick | grep -q 'DYN (Position-Independent Executable file)'
  # A distribution's own level of fortified calls stands.
  CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3" cmake --preset package -B "$work/fortify" >/dev/null
  cmake --build "$work/fortify" >/dev/null
  echo "the release build is position independent; CXXFLAGS with -D_FORTIFY_SOURCE=3 build"
  # The package's build keeps the C library shared, as Debian's policy asks.
  cmake --preset package
  cmake --build --preset package
  cmake --install build/package --prefix "$work/usr"
  test -x "$work/usr/bin/tarnwick"
  test -f "$work/usr/share/man/man1/tarnwick.1.gz"
  test -f "$work/usr/share/doc/tarnwick/copyright"
  rm -rf "$work/deb"
  (cd build/package && cpack -G DEB -B "$work/deb" >/dev/null)
  local deb
  deb=$(echo "$work"/deb/tarnwick_*.deb)
  dpkg-deb -c "$deb" > "$work/deb-contents.txt"
  for path in usr/bin/tarnwick usr/share/man/man1/tarnwick.1.gz usr/share/doc/tarnwick/copyright \
              usr/share/doc/tarnwick/changelog.gz; do
    grep -q "\./$path\$" "$work/deb-contents.txt"
  done
  echo "install and $(basename "$deb"): program, man page, copyright and changelog in place"
  # One history: the version and date of NEWS.md's newest heading are the program's, the
  # man page's and the cpack package's, whose changelog is debian/changelog without the
  # Debian revisions; debian/changelog's newest entry has that version.
  local version date banner
  version=$(program_version)
  date=$(release_date)
  dpkg-parsechangelog -S Version | grep -qx "$version-[^-]*"
  banner=$("$work/usr/bin/tarnwick" || true)
  grep -qx "Version $version, by .*" <<< "$banner"
  zcat "$work/usr/share/man/man1/tarnwick.1.gz" | head -1 | grep -qF "\"$date\" \"tarnwick $version\""
  dpkg-deb -f "$deb" Version | grep -qx "$version"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tarnwick/changelog.gz | zcat |
    cmp - <(sed -E 's/^tarnwick \(([0-9.]+)-[^)]+\)/tarnwick (\1)/' debian/changelog)
  echo "version $version of $date: NEWS.md, the banner, the man page, the package, its changelog and debian/changelog"
  lintian --fail-on error,warning "$deb"
  echo "lintian: no errors, no warnings"
}

source_package() {
  # Built as a distribution builds it: the upstream tarball made from the commit as the
  # README says, the source package from it (dpkg-buildpackage -S), and the binary
  # packages from that source package unpacked, its build dependencies installed from
  # debian/control, the distribution's own flags.
  local version
  version=$(program_version)
  rm -rf "$work/source"
  mkdir -p "$work/source/export"
  local tarball=$work/source/export/tarnwick_$version.orig.tar.gz
  git archive --format=tar.gz --prefix="tarnwick-$version/" -o "$tarball" HEAD
  # The upstream tarball carries no debian/, and builds and installs on its own.
  # (grep reads the whole listing, so that tar is not ended by SIGPIPE, which pipefail counts.)
  if tar -tzf "$tarball" | grep "^tarnwick-$version/debian/" > /dev/null; then
    echo "the upstream tarball carries debian/"
    return 1
  fi
  tar -xzf "$tarball" -C "$work/source/export"
  local upstream=$work/source/export/tarnwick-$version
  (cmake -S "$upstream" -B "$work/source/upstream-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
     -DTARNWICK_BUILD_TESTS=OFF && cmake --build "$work/source/upstream-build" &&
   cmake --install "$work/source/upstream-build" --prefix "$work/source/upstream-usr") \
    > "$work/upstream.log" 2>&1 || { tail -30 "$work/upstream.log"; return 1; }
  ("$work/source/upstream-usr/bin/tarnwick" || true) | grep -q "^Version $version, by "
  test -f "$work/source/upstream-usr/share/doc/tarnwick/LICENSE"
  test -f "$work/source/upstream-usr/share/man/man1/tarnwick.1.gz"
  echo "the upstream tarball: no debian/; it builds and installs tarnwick $version on its own"
  # The Debian directory comes from the checkout.
  debian_directory_into "$upstream"
  (cd "$upstream" && dpkg-buildpackage -us -uc -S > "$work/source.log" 2>&1) ||
    { tail -30 "$work/source.log"; return 1; }
  (cd "$work/source" && dpkg-source -x export/tarnwick_"$version"-*.dsc tarnwick >/dev/null)
  echo "the source package $(basename "$(echo "$work"/source/export/tarnwick_*.dsc)") from the upstream tarball"
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    (cd "$work/source/tarnwick" && apt-get build-dep -y --no-install-recommends ./ >/dev/null)
  fi
  (cd "$work/source/tarnwick" && dpkg-buildpackage -us -uc -b > "$work/dpkg-buildpackage.log" 2>&1) ||
    { tail -50 "$work/dpkg-buildpackage.log"; return 1; }
  local changes compiles packaged
  changes=$(echo "$work"/source/tarnwick_*.changes)
  test -f "$(echo "$work"/source/tarnwick_*_amd64.deb)"
  test -f "$(echo "$work"/source/tarnwick-dbgsym_*_amd64.deb)"
  # Every compile has the distribution's flags, stack clash protection and, on x86,
  # control-flow protection (on arm64 branch protection).
  compiles=$(grep -cE '/c\+\+ .* -c ' "$work/dpkg-buildpackage.log")
  test "$compiles" -gt 0
  local architecture_flags=()
  case "$(dpkg-architecture -qDEB_HOST_ARCH)" in
    amd64|i386) architecture_flags=(-fcf-protection) ;;
    arm64) architecture_flags=(-mbranch-protection=standard) ;;
  esac
  for flag in -fstack-clash-protection "${architecture_flags[@]}" -fstack-protector-strong \
              -D_FORTIFY_SOURCE=2 -O2 -g; do
    test "$(grep -E '/c\+\+ .* -c ' "$work/dpkg-buildpackage.log" | grep -c -- "$flag")" = "$compiles"
  done
  grep -q "tests passed, 0 tests failed" "$work/dpkg-buildpackage.log"
  dpkg-deb -x "$(echo "$work"/source/tarnwick_*_amd64.deb)" "$work/installed"
  packaged="$work/installed/usr/bin/tarnwick"
  readelf -d "$packaged" | grep -q 'Shared library: \[libstdc++.so.6\]'
  readelf -d "$packaged" | grep -q 'BIND_NOW'
  readelf -h "$packaged" | grep -q 'DYN (Position-Independent Executable file)'
  if command -v hardening-check >/dev/null; then
    # Debian 12's start files carry no CET notes, so the linked program cannot show them.
    # Every compile has -D_FORTIFY_SOURCE=2 (above), but each call glibc could check is made
    # with a size the compiler proves in bounds, so no checked variant (__memcpy_chk ...)
    # is left for hardening-check to find: it reports "no" for a fully fortified build, and
    # only the other checks are its to make.
    hardening-check --nocfprotection --nofortify "$packaged"
  fi
  lint_as_a_sponsor "$(echo "$work"/source/export/tarnwick_*_source.changes)"
  lint_as_a_sponsor "$changes"
  dpkg-deb -c "$(echo "$work"/source/tarnwick_*_amd64.deb)" > "$work/source/contents.txt"
  for path in README.md.gz NEWS.md.gz copyright changelog.Debian.gz; do
    grep -q "\./usr/share/doc/tarnwick/$path\$" "$work/source/contents.txt"
  done
  echo "README, NEWS, copyright and changelog in /usr/share/doc/tarnwick"
  autopkgtest_installed "$(echo "$work"/source/tarnwick_*_amd64.deb)" "$work/source/tarnwick"
  if command -v blhc >/dev/null; then
    # The build log as blhc reads it: every compile and link with the distribution's flags.
    blhc "$work/dpkg-buildpackage.log"
    echo "blhc on the build log: no missing flag"
  fi
  echo "$compiles compiles with the distribution's flags; the package and its -dbgsym built"
}

# debian/tests against the package installed on this machine (autopkgtest's null
# testbed), which is removed again after.
autopkgtest_installed() {
  local deb=$1 tree=$2 status=0
  if [ "$(id -u)" != 0 ] || ! command -v autopkgtest >/dev/null; then
    echo "autopkgtest left out: it needs root and autopkgtest (it installs the package here)"
    return
  fi
  if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q ' installed$'; then
    echo "autopkgtest left out: this machine has a tarnwick package of its own"
    return
  fi
  autopkgtest --output-dir "$work/autopkgtest" "$deb" "$tree" -- null > "$work/autopkgtest.log" 2>&1 ||
    status=$?
  dpkg --purge tarnwick > /dev/null 2>&1 || true
  if [ "$status" != 0 ]; then
    tail -40 "$work/autopkgtest.log"
    return 1
  fi
  grep -q '^convert *PASS' "$work/autopkgtest/summary"
  echo "autopkgtest: $(tr '\n' ' ' < "$work/autopkgtest/summary")against the installed package"
}

reproducible() {
  # A second build of the same commit in another folder, its clock 397 days on (faketime),
  # without SOURCE_DATE_EPOCH: the same .exe, .zip and .deb.
  rm -rf "$work/again" "$work/again-zip" "$work/again-deb"
  git clone -q . "$work/again"
  # shellcheck disable=SC2016 # the script's own $1, the work folder
  FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f +397d bash -c '
    set -e
    unset SOURCE_DATE_EPOCH
    cd "$1/again"
    echo "the second build, at $(date -u +%F)"
    for preset in windows windows32; do
      cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null
      (cd "build/$preset" && cpack -B "$1/again-zip" >/dev/null)
    done
    cmake --preset package >/dev/null && cmake --build --preset package >/dev/null
    (cd build/package && cpack -G DEB -B "$1/again-deb" >/dev/null)' bash "$work"
  local build preset windows zip deb
  for build in windows:win64 windows32:win32; do
    preset=${build%:*} windows=${build#*:}
    zip=$(echo "$work/zip-$windows"/tarnwick-*-"$windows".zip)
    cmp "build/$preset/tarnwick.exe" "$work/again/build/$preset/tarnwick.exe"
    cmp "$zip" "$(echo "$work"/again-zip/tarnwick-*-"$windows".zip)"
    echo "build/$preset/tarnwick.exe and $(basename "$zip"): the same bytes from two builds"
  done
  deb=$(echo "$work"/deb/tarnwick_*.deb)
  cmp "$deb" "$(echo "$work"/again-deb/tarnwick_*.deb)"
  echo "$(basename "$deb"): the same bytes from two builds"
  # The macOS zip, where one was made: zig as the checkout has it, from the lock file.
  local macos
  macos=$(echo "$work"/zip-macos/tarnwick-*-macos.zip)
  if [ -f "$macos" ]; then
    ln -s "$PWD/tests/zig/node_modules" "$work/again/tests/zig/node_modules"
    rm -rf "$work/again-macos"
    mkdir "$work/again-macos"
    (unset SOURCE_DATE_EPOCH
     cd "$work/again" &&
       FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f +397d bash tests/packaging.sh "$work/again-macos" macos-zip)
    cmp "$macos" "$work/again-macos/zip-macos/$(basename "$macos")"
    echo "$(basename "$macos"): the same bytes from two builds"
  fi
}

# The Debian package cross-built for architecture $1, as a distribution's cross build
# makes it.
cross() {
  local architecture=$1 dir=$work/cross-package/$1 deb compiles branch
  rm -rf "$dir"
  mkdir -p "$dir/tarnwick"
  git archive HEAD | tar -x -C "$dir/tarnwick"
  debian_directory_into "$dir/tarnwick"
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
}

case $step in
  windows-zip) [ "$#" = 3 ] || { echo "usage: packaging.sh WORK windows-zip win64|win32" >&2; exit 2; }
               windows_zip "$3" ;;
  macos-zip) macos_zip ;;
  deb) cpack_deb ;;
  source) source_package ;;
  reproducible) reproducible ;;
  cross) [ "$#" = 3 ] || { echo "usage: packaging.sh WORK cross ARCH" >&2; exit 2; }
         cross "$3" ;;
  *) echo "packaging.sh: no step $step" >&2; exit 2 ;;
esac
