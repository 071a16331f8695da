#!/usr/bin/env bash
# NTFS (ntfs-3g), exFAT (FUSE) and a bindfs folder, each showing the mount's owner and mode:
# the program ($1) run as $user, a member of $group, on a file there, and what the file
# shows before and after, as "name: value" lines. Exit 90: a tool or a file system missing.
# Run by FileSystems.OnFuseMountsTheReplacedFileShowsWhatItShowed in a mount namespace.
set -u
: "${user:?the user who runs the program}" "${group:?the group of the mounts}"
for tool in mkntfs ntfs-3g mkfs.exfat mount.exfat-fuse bindfs losetup setfattr getfattr; do
  command -v $tool > /dev/null || { echo "no $tool (ntfs-3g, exfat-fuse, exfatprogs, bindfs, attr)"; exit 90; }
done
truncate -s 32M ntfs.img; mkntfs -q -F ntfs.img > /dev/null 2>&1
truncate -s 32M exfat.img; mkfs.exfat exfat.img > /dev/null
mkdir ntfs exfat bound bindfs-source
ntfs-3g -o umask=007,gid="$group" ntfs.img ntfs || { echo "ntfs-3g mounts no image here"; exit 90; }
device=$(losetup -f --show exfat.img)
mount.exfat-fuse -o allow_other,umask=007,gid="$group" "$device" exfat > /dev/null
chmod 777 bindfs-source
bindfs -o allow_other --force-user="$user" --force-group="$group" --perms=0640:ug+D bindfs-source bound
for place in ntfs exfat bound; do
  printf 'an older loop' > $place/loop.voc
  [ $place = ntfs ] && setfattr -h -n system.ntfs_attrib_be -v 0x00000022 $place/loop.voc
  hidden() { getfattr -h -e hex -n system.ntfs_attrib_be $place/loop.voc 2>/dev/null | sed -n 's/^system.ntfs_attrib_be=//p'; }
  echo "$place before: $(stat -c '%U %G %a' $place/loop.voc) $(hidden)"
  setpriv --reuid="$user" --regid="$user" --groups="$group" "$1" "$PWD/in.voc" $place/loop.voc > /dev/null
  echo "$place status: $?"
  echo "$place after: $(stat -c '%U %G %a' $place/loop.voc) $(hidden)"
  cmp -s $place/loop.voc converted.voc && echo "$place converted: yes"
  echo "$place left: $(find $place -mindepth 1 -maxdepth 1 -printf '%f ')"
done
umount ntfs exfat bound; losetup -d "$device"
