#!/bin/sh
# The inode flags a user may set, replaced by the program ("$@", its input in.voc in the
# folder this runs in): on an ext4 image, a file with no-dump and no-atime (chattr +d +A)
# is converted over, and the line printed is lsattr's for it afterwards, or why there is
# none. Run by tests/cross-architectures.sh in a mount namespace of its own, as root.
set -u
img=flags.img
truncate -s 32M $img && mkfs.ext4 -q -F $img && mkdir -p disk || exit 1
mount -o loop $img disk || { echo "this machine mounts no images"; exit 0; }
printf 'an older loop' > disk/out.voc; chattr +d +A disk/out.voc
"$@" in.voc disk/out.voc > /dev/null; echo "status $?: $(lsattr disk/out.voc | cut -d' ' -f1)"
umount disk; rm -f $img
