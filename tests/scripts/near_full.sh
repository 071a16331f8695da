#!/bin/sh
# A nearly full btrfs disk, which copies on write: $bob converts in.voc over old.voc's copy,
# $alice's file in a folder anyone may write, so that the new sound is copied into it. The
# new sound is written beside first; the room the copy into the old file then has is, by
# level, below the new sound's size, between it and the new and old sounds' sizes, or
# above both. For each level, a line: its name, the exit status, what the output holds
# (old, new or mixed), how many files are left beside it, and the cause line. Exit 90: no
# image mounts here. Run by Replacing.ANearlyFullDiskThatCopiesOnWriteKeepsTheOldFileWhole
# in a mount namespace.
: "${alice:?the owner of the old file}" "${bob:?who copies into it}" "${program:?tarnwick}"
img=$PWD/btrfs.img
new=$(stat -c %s new.voc); old=$(stat -c %s old.voc)
for level in below between above; do
  case $level in
    below) room=$((new / 2)) ;;
    between) room=$((old + new / 2)) ;;
    *) room=$((new + old + (8 << 20))) ;;
  esac
  free=$((new + room))
  rm -f "$img"; truncate -s 256M "$img"; mkfs.btrfs -q -M "$img" > /dev/null
  mkdir -p mnt; mount -o loop "$img" mnt || exit 90
  mkdir mnt/shared; chmod 777 mnt/shared
  cp old.voc mnt/shared/out.voc; chown "$alice" mnt/shared/out.voc; chmod 666 mnt/shared/out.voc
  sync -f mnt
  avail=$(($(stat -f -c '%a * %S' mnt)))
  fallocate -l $((avail - free)) mnt/filler
  sync -f mnt
  status=0
  setpriv --reuid="$bob" --regid="$bob" --clear-groups "$program" in.voc mnt/shared/out.voc \
    > /dev/null 2> cause.txt || status=$?
  if cmp -s mnt/shared/out.voc old.voc; then holds=old
  elif cmp -s mnt/shared/out.voc new.voc; then holds=new
  else holds=mixed; fi
  beside=$(find mnt/shared -name 'out.voc.tarnwick-*' | wc -l)
  echo "$level: $status $holds $beside $(tail -n 1 cause.txt)"
  umount mnt
done
rm -f "$img"
