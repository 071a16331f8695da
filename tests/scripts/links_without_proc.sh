#!/usr/bin/env bash
# An output reached through a link where no /proc is mounted: the program ($1) run on it,
# as "name: value" lines. Run by FileSystems.LinksAreFollowedWithoutProc in a mount
# namespace.
set -u
mkdir sounds; printf 'an older loop' > sounds/loop.voc; ln -s sounds/loop.voc link.voc
mount -t tmpfs none /proc
"$1" in.voc link.voc > /dev/null; echo "status: $?"
cmp -s sounds/loop.voc converted.voc && echo "converted: yes"
[ -L link.voc ] && echo "link: kept"
