#!/usr/bin/env bash
# The release build cross-compiled for other architectures with Debian's compilers, and
# run under qemu-user on a table of inputs: every output, text and exit status must be
# amd64's, byte for byte; the 32-bit ones also on an input past 4 GiB. Run from the
# project's root by tests/check.sh:
#
#     bash tests/cross-architectures.sh WORK
#
# WORK is an empty folder of the run's own; at most 4 GiB is on disk in it at a time.
set -euo pipefail
if [ "$#" != 1 ] || [ ! -d "$1" ]; then
  echo "usage: cross-architectures.sh WORK (an existing folder)" >&2
  exit 2
fi
work=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."

# Debian's cross compiler (its triple) and the qemu-user that runs its programs. s390x is
# big-endian; i686 and armhf are 32-bit.
targets=(i686-linux-gnu:i386 aarch64-linux-gnu:aarch64 arm-linux-gnueabihf:arm
         powerpc64le-linux-gnu:ppc64le s390x-linux-gnu:s390x)

# A field of an ELF file's header, as readelf -h names it ("Machine", "Class", "Type").
elf_field() { readelf -h "$1" | sed -n "s/^ *$2: *//p"; }

# The inputs of the table, made in $1: the sample tone; a body of one byte; a last byte
# that is not 00; the header's version marker ending at byte 201 (the last it may) and at
# 202; the marker on the last byte; and a body past 2^24 bytes, where the progress count
# leaves the float's exact range.
inputs() {
  local dir=$1 tone=samples/tone.voc end
  mkdir -p "$dir"
  cp "$tone" "$dir/tone.voc"
  { head -c 26 "$tone"; printf '\0'; } > "$dir/one-byte-body.voc"
  { head -c -1 "$tone"; printf '\x80'; } > "$dir/no-terminator.voc"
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
table() {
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
past_4_gib() {
  local dir=$1
  shift
  mkdir -p "$dir"
  recorded "$dir" out "$@" ../past-4-gib.voc out.voc
  stat -c %s "$dir/out.voc" > "$dir/out.size"
  sha256sum < "$dir/out.voc" > "$dir/out.sha256"
  rm "$dir/out.voc"
}

# The inode flags a replaced output keeps, with the program ("$@"), in folder $1: where
# the kernel takes them as an int, a big-endian processor's long would lose them. Only as
# root, where loop images mount; elsewhere the line says so.
flags() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cp "$work/inputs/tone.voc" "$dir/in.voc"
  if [ "$(id -u)" = 0 ] && command -v mkfs.ext4 > /dev/null && command -v chattr > /dev/null; then
    local script=$PWD/tests/scripts/flags_kept.sh
    (cd "$dir" && unshare --mount --propagation private sh "$script" "$@") > "$dir/flags"
  else
    echo "not root: no image mounted" > "$dir/flags"
  fi
  rm "$dir/in.voc"
}

inputs "$work/inputs"
cmake --preset release -B "$work/build/amd64" -DTARNWICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build/amd64" >/dev/null
table "$work/amd64" "$work/build/amd64/tarnwick"
flags "$work/amd64" "$work/build/amd64/tarnwick"
grep -Eq '^status 0: .*d.*A|^not root' "$work/amd64/flags"
# The table's cases must differ, or comparing them would prove little.
test "$(cat "$work/amd64/marker-at-201.status")" = 0
test "$(cat "$work/amd64/marker-at-202.status")" != 0
test "$(stat -c %s "$work/amd64/body-past-2-24.voc")" = $((26 + (1 << 24) + 5 + 1 + 10))
mkdir -p "$work/big"
head -c 26 samples/tone.voc > "$work/big/past-4-gib.voc"
truncate -s $(((1 << 32) + 100)) "$work/big/past-4-gib.voc"
past_4_gib "$work/big/amd64" "$work/build/amd64/tarnwick"
test "$(cat "$work/big/amd64/out.size")" = $(((1 << 32) + 100 + 10))
for target in "${targets[@]}"; do
  triple=${target%%:*}
  emulator=qemu-${target#*:}
  cmake --preset release -B "$work/build/$triple" -DTARNWICK_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/debian-cross.cmake" -DTARNWICK_TARGET="$triple" >/dev/null
  cmake --build "$work/build/$triple" >/dev/null
  program=$work/build/$triple/tarnwick
  machine=$(elf_field "$program" Machine)
  if readelf -l "$program" | grep -q INTERP; then
    echo "$triple: not a static executable"
    exit 1
  fi
  table "$work/$triple" "$emulator" -L "/usr/$triple" "$program"
  flags "$work/$triple" "$emulator" -L "/usr/$triple" "$program"
  diff -r "$work/amd64" "$work/$triple"
  past=""
  if [ "$(elf_field "$program" Class)" = ELF32 ]; then
    past_4_gib "$work/big/$triple" "$emulator" -L "/usr/$triple" "$program"
    diff -r "$work/big/amd64" "$work/big/$triple"
    past="; 32-bit, also on an input past 4 GiB"
  fi
  echo "$triple ($machine, $(elf_field "$program" Type | sed 's/^DYN .*/static PIE/; s/^EXEC .*/static/')) under $emulator: the amd64 outputs, texts and statuses$past"
done
