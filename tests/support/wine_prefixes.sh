#!/bin/sh
# The Wine prefixes of one test run, in a folder of the build's own: made before the tests
# that run the Windows program, and removed after them with their servers and the server
# folders Wine made for them, so that no other run or user meets them.
#
#     wine_prefixes.sh make FOLDER      FOLDER/default and FOLDER/display, made by Wine's
#                                       first run; the default one's server left running
#                                       for the tests, the display one's stopped (its
#                                       test starts it under a virtual display)
#     wine_prefixes.sh remove FOLDER    every prefix in FOLDER, its server and FOLDER
set -u
action=$1 folder=$2
export WINEDEBUG=-all

# Stops the servers of the prefixes in the folder and removes them with their server
# folders, which are named after each prefix's device and inode.
remove_all() {
  for prefix in "$folder"/*; do
    [ -d "$prefix" ] || continue
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null
    server=server-$(printf '%x-%x' "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")
    for found in "${TMPDIR:-/tmp}"/wine-*/"$server" /tmp/wine-*/"$server" /tmp/.wine-"$(id -u)"/"$server"; do
      [ -d "$found" ] || continue
      rm -rf "$found"
      rmdir "$(dirname "$found")" 2>/dev/null
    done
  done
  rm -rf "$folder"
}

case $action in
make)
  # What a run before this one left (ctest --repeat runs the fixture again) goes first.
  command -v wineserver >/dev/null && remove_all
  rm -rf "$folder"
  mkdir -p "$folder"
  command -v wine >/dev/null || exit 0
  for prefix in default display; do
    WINEPREFIX="$folder/$prefix" wine cmd /c exit >/dev/null 2>&1 &
  done
  wait
  WINEPREFIX="$folder/display" wineserver -k
  WINEPREFIX="$folder/display" wineserver -w
  ;;
remove)
  command -v wineserver >/dev/null && remove_all
  rm -rf "$folder"
  ;;
esac
exit 0
