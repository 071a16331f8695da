#!/bin/sh
# The Wine prefixes of one ctest run, in a folder of the build's own named after that run
# (its process, this script's parent, which the tests ask for too): made before the tests
# that run the Windows program, and removed after them with their servers and the server
# folders Wine made for them, so that no other run or user meets them, and two runs in
# one build folder leave each other's alone.
#
#     wine_prefixes.sh make FOLDER      FOLDER/run-PID/default, .../display and .../mounts,
#                                       made by Wine's first run, which must start a
#                                       program; the default one's server left running for
#                                       the tests, the others' stopped (their tests start
#                                       them: under a virtual display; in a mount namespace,
#                                       whose mounts a server outside would not see).
#                                       Fails, with Wine's own words, where Wine cannot
#                                       start a program.
#     wine_prefixes.sh remove FOLDER    this run's prefixes, their servers and its folder
set -u
action=$1 folder=$2
run=$folder/run-$PPID
export WINEDEBUG=-all
# Wine's menu builder would write desktop menus into the user's home.
export WINEDLLOVERRIDES=winemenubuilder.exe=d

# Stops the servers of the prefixes in folder $1 and removes them with their server
# folders, which are named after each prefix's device and inode, then the folder.
remove_all() {
  for prefix in "$1"/*; do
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
  rm -rf "$1"
}

have_wine() { command -v wine >/dev/null && command -v wineserver >/dev/null; }

case $action in
make)
  # What a run that was stopped left (its ctest no longer runs) goes first.
  for stale in "$folder"/run-*; do
    [ -d "$stale" ] || continue
    kill -0 "${stale##*/run-}" 2>/dev/null && continue
    if have_wine; then remove_all "$stale"; else rm -rf "$stale"; fi
  done
  if have_wine; then remove_all "$run"; fi
  mkdir -p "$run" || exit 1
  if ! have_wine; then
    echo "wine is not installed: the Windows program's tests skip"
    exit 0
  fi
  started=""
  for prefix in default display mounts; do
    WINEPREFIX="$run/$prefix" wine cmd /c exit > "$run/$prefix.log" 2>&1 &
    started="$started $!:$prefix"
  done
  for job in $started; do
    if ! wait "${job%%:*}"; then
      echo "Wine cannot start a program here (wine cmd /c exit in a new prefix); it said:"
      cat "$run/${job#*:}.log"
      exit 1
    fi
  done
  for prefix in display mounts; do
    WINEPREFIX="$run/$prefix" wineserver -k
    WINEPREFIX="$run/$prefix" wineserver -w
  done
  ;;
remove)
  if have_wine; then remove_all "$run"; fi
  rm -rf "$run"
  ;;
esac
exit 0
