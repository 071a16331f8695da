#!/bin/sh
# Power cuts after runs that reported success: for each file system (XFS, ext4, ext4 with
# noauto_da_alloc) and each way of putting the sound in place (renamed over the old file,
# copied into $alice's file by $bob, a new name), the program ($1) converts in.voc over
# old.voc's copy on a loop-mounted image, which is then shut down at once without flushing
# its log (only what the program stored stays) and mounted again; a line for each: old or
# new and how many files are beside it, damaged, or absent. Exit 90: no image mounts here.
# Run by Replacing.APowerCutAfterSuccessLeavesTheNewSoundAndNothingBeside in a mount
# namespace.
: "${alice:?the owner of the old file}" "${bob:?who copies into it}"
img=$PWD/disk.img
for fs in xfs ext4 ext4-noauto_da_alloc; do
  for way in replaced copied new; do
    attempts=3
    [ $way = new ] && attempts=10
    [ $way = new ] && [ $fs = ext4-noauto_da_alloc ] && continue
    for attempt in $(seq $attempts); do
      rm -f "$img"; truncate -s 320M "$img"
      case $fs in
        xfs) mkfs.xfs -q "$img"; options=loop ;;
        ext4) mkfs.ext4 -q -F "$img"; options=loop ;;
        *) mkfs.ext4 -q -F "$img"; options=loop,noauto_da_alloc ;;
      esac
      mkdir -p mnt; mount -o $options "$img" mnt || exit 90
      run="$1"
      case $way in
        replaced) cp old.voc mnt/out.voc ;;
        copied) cp old.voc mnt/out.voc; chown "$alice" mnt/out.voc; chmod 666 mnt/out.voc
                chmod 777 mnt; run="setpriv --reuid=$bob --regid=$bob --clear-groups $1" ;;
      esac
      sync -f mnt
      $run in.voc mnt/out.voc > /dev/null || echo "$fs $way $attempt: the run failed"
      xfs_io -x -c shutdown mnt
      umount mnt; mount -o $options "$img" mnt
      beside=$(find mnt -maxdepth 1 -name 'out.voc.tarnwick-*' | wc -l)
      if cmp -s mnt/out.voc old.voc; then echo "$fs $way $attempt: old, $beside beside"
      elif cmp -s mnt/out.voc new.voc; then echo "$fs $way $attempt: new, $beside beside"
      elif [ -e mnt/out.voc ]; then echo "$fs $way $attempt: damaged, $(stat -c %s mnt/out.voc) bytes"
      else echo "$fs $way $attempt: absent"; fi
      umount mnt
    done
  done
done
rm -f "$img"
