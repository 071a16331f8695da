#!/usr/bin/env bash
# Inode flags on an ext4 image: what the program ($1) and cp leave of the flags a user may
# set, and what it does with an immutable or append-only output, as "name: value" lines.
# Exit 90: a tool or a file system missing. Run by
# FileSystems.InodeFlagsStayAndUnwritableOnesAreRefusedBeforeTheWork in a mount namespace.
set -u
if ! command -v mkfs.ext4 > /dev/null || ! command -v chattr > /dev/null; then
  echo "no mkfs.ext4 or chattr (e2fsprogs)"; exit 90
fi
truncate -s 32M ext4.img; mkfs.ext4 -q -F ext4.img; mkdir disk
mount -o loop ext4.img disk || { echo "this machine mounts no images"; exit 90; }
for who in tarnwick cp; do
  printf 'an older loop' > disk/$who.voc; chattr +d +A +S disk/$who.voc
done
"$1" in.voc disk/tarnwick.voc > /dev/null; echo "flags status: $?"
cp converted.voc disk/cp.voc
echo "tarnwick: $(lsattr disk/tarnwick.voc | cut -d' ' -f1)"
echo "cp: $(lsattr disk/cp.voc | cut -d' ' -f1)"
cmp -s disk/tarnwick.voc converted.voc && echo "converted: yes"
# Each of the flags' calls failing as a failing disk fails it (EIO, the TCGETS of the
# output's terminal check counted first): the flags as they were, whatever the outcome.
if command -v strace > /dev/null; then
  for when in 2 3 4 5 6; do
    printf 'an older loop' > disk/eio.voc; chattr +d +A +S disk/eio.voc
    # (A sanitizer build's leak check cannot run under ptrace.)
    strace -f -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 -e inject=ioctl:error=EIO:when=$when \
      "$1" in.voc disk/eio.voc > /dev/null
    status=$?
    content=old; cmp -s disk/eio.voc converted.voc && content=converted
    echo "eio $when: $status $content $(lsattr disk/eio.voc | cut -d' ' -f1)"
  done
fi
for flag in i a; do
  printf 'an older loop' > disk/$flag.voc; chattr +$flag disk/$flag.voc
  "$1" in.voc disk/$flag.voc > $flag.log; echo "$flag status: $?"
  grep -q 'Progress' $flag.log && echo "$flag progress: shown"
  echo "$flag content: $(cat disk/$flag.voc)"
  chattr -$flag disk/$flag.voc
done
echo "left: $(find disk -maxdepth 1 -name '*.tarnwick-*' | wc -l)"
umount disk
