#!/usr/bin/env bash
# A file bind-mounted over the output's name: the program ($1) run on it, and where the new
# sound went, as "name: value" lines. Run by FileSystems.AFileMountedOverTheOutputIsWrittenInto
# in a mount namespace.
set -u
printf 'the sound elsewhere' > elsewhere.voc
printf 'an older loop' > loop.voc
mount --bind elsewhere.voc loop.voc
"$1" in.voc loop.voc > /dev/null
echo "status: $?"
cmp -s loop.voc converted.voc && echo "loop: converted"
umount loop.voc
cmp -s elsewhere.voc converted.voc && echo "elsewhere: converted"
echo "under the mount: $(cat loop.voc)"
echo "left: $(find . -maxdepth 1 -name '*.tarnwick-*' | wc -l)"
