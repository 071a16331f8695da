#!/usr/bin/env bash
# Installs, as root on Debian, what the test suite (tests/check.sh) uses: Debian's packages
# for the native architecture, named one by one and without what they only recommend, and
# for each architecture whose Debian package is cross-built, its C and C++ runtime
# libraries at the native ones' versions. It can run alone:
#
#     bash tests/install-packages.sh
#
# It fails only when a package of the native list cannot be installed. An architecture
# whose libraries the archive does not have at the native version gets nothing, and is
# named; check.sh then leaves that architecture's cross-built package out, saying why.
set -euo pipefail

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-packages.sh: needs root on a Debian system (apt-get)" >&2
  exit 2
fi
export DEBIAN_FRONTEND=noninteractive

# What the suite uses, and for what. Each is asked for on the native architecture: with
# foreign architectures added, a recommendation such as wine's wine32 could otherwise be
# met by another architecture's package, which this machine cannot run.
packages=(
  cmake ninja-build g++ libgtest-dev              # the builds and the unit tests
  clang libclang-rt-14-dev                        # the fuzzer (libFuzzer's runtime)
  clang-format-14 shellcheck                      # the formatting check
  python3 unicode-data                            # the width table against Unicode's files
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix  # the Windows programs, x64 and x86
  llvm-14 zip                                     # the macOS program stripped and made universal, its zip
  wine wine64                                     # the Windows program's tests
  xvfb xauth                                      # a display for Wine's console of its own
  tmux nodejs                                     # two terminal emulators (xterm.js on Node.js)
  sox ffmpeg                                      # independent decoders of the output
  strace util-linux coreutils gzip time xxd       # tracing, setpriv and unshare, limits
  binutils manpages                               # nm, and signal-safety(7): what a handler may call
  xfsprogs e2fsprogs btrfs-progs acl attr         # file systems, ACLs and attributes
  ntfs-3g exfat-fuse exfatprogs bindfs            # other systems' disks, through FUSE
  build-essential dpkg-dev debhelper lintian      # the packages
  devscripts blhc                                 # hardening-check, the build log's flags
  autopkgtest faketime                            # the installed package's tests; a build at another time
  qemu-user g++-i686-linux-gnu g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
  g++-powerpc64le-linux-gnu g++-s390x-linux-gnu   # other architectures under qemu
)
# The architectures whose Debian packages are cross-built; dpkg-shlibdeps needs their C
# and C++ libraries installed beside the native ones.
cross_packages=(arm64 armhf s390x)
cross_libraries=(libc6 libstdc++6 libgcc-s1)

native=$(dpkg --print-architecture)
install() { apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "$@"; }

apt-get update -q
install "${packages[@]/%/:$native}"
# Debian's nodejs comes without npm, which a package of its own brings (NodeSource's
# nodejs has it already).
command -v npm >/dev/null || install "npm:$native"

# A library of several architectures must be at one version in all of them: the native
# one's, as it is after the install above.
want=() added=() lacking=()
for architecture in "${cross_packages[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
    dpkg --add-architecture "$architecture"
    added+=("$architecture")
  fi
done
[ "${#added[@]}" = 0 ] || apt-get update -q
for architecture in "${cross_packages[@]}"; do
  wanted=() missing=""
  for library in "${cross_libraries[@]}"; do
    version=$(dpkg-query -W -f='${Version}' "$library:$native")
    if ! apt-cache madison "$library:$architecture" |
         awk -F' [|] ' -v version="$version" '$2 == version { found = 1 } END { exit !found }'; then
      missing="$library:$architecture $version"
      break
    fi
    wanted+=("$library:$architecture=$version")
  done
  if [ -n "$missing" ]; then
    lacking+=("$architecture: $missing is not in the archive (its package is not cross-built)")
  else
    want+=("${wanted[@]}")
  fi
done
if [ "${#want[@]}" != 0 ] && ! dpkg -s "${want[@]%=*}" >/dev/null 2>&1; then
  install "${want[@]}"
fi
# Wine's 32-bit half for the x86 Windows program's tests: the one foreign Wine the suite
# uses, at the native Wine's version, with the C and C++ runtimes of i386 at the native
# ones' versions (as the cross-built architectures' are). Where the archive cannot give it
# so, those tests are left out, and it is named.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  added+=(i386)
  apt-get update -q
fi
wine32=("wine32:i386=$(dpkg-query -W -f='${Version}' "wine64:$native")")
for library in "${cross_libraries[@]}"; do
  wine32+=("$library:i386=$(dpkg-query -W -f='${Version}' "$library:$native")")
done
if ! dpkg -s wine32:i386 >/dev/null 2>&1 && ! install "${wine32[@]}"; then
  lacking+=("i386: ${wine32[*]} could not be installed (the x86 Windows program's tests under Wine)")
fi
# An architecture added here that got nothing goes again, as if it had never been asked.
# (grep reads the whole list: stopping at the first match would end dpkg-query by SIGPIPE,
# which pipefail counts as a failure.)
for architecture in "${added[@]}"; do
  if ! dpkg-query -W -f='${Architecture}\n' 2>/dev/null | grep -x "$architecture" > /dev/null; then
    dpkg --remove-architecture "$architecture"
  fi
done

for line in "${lacking[@]}"; do
  echo "install-packages.sh: left out $line"
done
echo "install-packages.sh: the suite's packages are installed"
