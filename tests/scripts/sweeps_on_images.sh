#!/bin/sh
# The sweeps of the ways that replace a file, run by the test binary ($1) on loop-mounted
# XFS and ext4 images (its folders there, TMPDIR), as the real disks' own errors would meet
# them: every call failing once and from then on, every ending signal, SIGKILL during the
# copy into the old file. Exit 77: not root, or no image mounts here. Run by ctest in a
# mount namespace of its own.
set -u
[ "$(id -u)" = 0 ] || { echo "skipped: needs root (loop-mounted images)"; exit 77; }
for tool in mkfs.xfs mkfs.ext4 strace; do
  command -v $tool > /dev/null || { echo "skipped: no $tool"; exit 77; }
done
work=$(mktemp -d) || exit 1
trap 'umount "$work/mnt" 2> /dev/null; rm -rf "$work"' EXIT
status=0
for fs in xfs ext4; do
  truncate -s 512M "$work/disk.img"
  case $fs in
    xfs) mkfs.xfs -q "$work/disk.img" ;;
    ext4) mkfs.ext4 -q -F "$work/disk.img" ;;
  esac
  mkdir -p "$work/mnt"
  mount -o loop "$work/disk.img" "$work/mnt" || { echo "skipped: this machine mounts no images"; exit 77; }
  chmod 1777 "$work/mnt"
  echo "=== on $fs"
  TMPDIR=$work/mnt "$1" --gtest_brief=1 \
    '--gtest_filter=Ways/EveryStep.*/RenamedOverTheOldFile:Ways/EveryStep.*/CopiedIntoTheOldFile:Way/CopyIntoTheOldFile.*' ||
    status=1
  umount "$work/mnt"
  rm -f "$work/disk.img"
done
exit $status
