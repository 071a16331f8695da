#!/usr/bin/env bash
# Writes the fuzzer's seed corpus: small VOC files and near misses of the layout.
set -euo pipefail
out=${1:-"$(dirname "$0")/corpus"}
mkdir -p "$out"
header='Creative Voice File\x1a\x1a\x00\x0a\x01\x29\x11'
printf '%b' "${header}"'\x01\x06\x00\x00\xa5\x00\x80\x90\xa0\xb0\x00' > "$out/small-voc"
printf '%b' "${header}" > "$out/header-only"
printf '%b' "${header}"'\x00' > "$out/empty-body"
printf '\x0a\x01\x29\x11\x01\x02\x03\x00' > "$out/marker-at-4"
printf 'Creative Voice File\x1a\x1a\x00\x14\x01\x1f\x11\x01\x04\x00\x00\xa5\x00\x80\x80\x00' > "$out/version-1.20"
head -c 50 /dev/zero | tr '\0' 'x' > "$out/fifty-bytes"
{ head -c 197 /dev/zero | tr '\0' 'y'; printf '\x0a\x01\x29\x11tail\x00'; } > "$out/marker-at-201"
{ head -c 198 /dev/zero | tr '\0' 'y'; printf '\x0a\x01\x29\x11tail\x00'; } > "$out/marker-at-202"
printf 'x' > "$out/one-byte"
