#!/bin/sh
# Runs om_undo on a fresh copy of the sample folder: an action.log and the
# files a scanner quarantined or renamed. Answer the questions, then look at
# the folder it prints to see the files back where they were.
#   sample/try.sh [BINARY [RUN_FOLDER]]
# Without a BINARY it builds one first, in build/, installing what the build
# needs (cmake, make, g++) when that is missing.
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${1:-}" ]; then
  "$top/scripts/install-missing.sh" cmake make g++
  [ -f "$top/build/CMakeCache.txt" ] || cmake -S "$top" -B "$top/build" -DBUILD_TESTING=OFF
  cmake --build "$top/build" --target om_undo -j "$(nproc)"
  set -- "$top/build/om_undo" "${2:-}"
fi
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
run=${2:-$top/build/sample-run}
rm -rf "$run"
mkdir -p "$run"
cp -R "$here/files/." "$run/"
rm -f "$run/tools/.keep"
echo "Sample folder: $run"
echo "Before:"; (cd "$run" && find . -type f | sort | sed 's/^/  /')
echo
status=0
(cd "$run" && "$tool") || status=$?
echo
echo "om_undo ended with exit status $status. After:"
(cd "$run" && find . -type f | sort | sed 's/^/  /')
if [ -s "$run/action.log" ]; then
  echo "action.log now holds the entries still to deal with (skipped with S, or left by Q):"
  sed 's/^/  /' "$run/action.log"
elif [ -f "$run/action.log" ]; then
  echo "action.log is empty now: every entry was dealt with."
fi
if [ -f "$run/virus.old" ]; then
  echo "virus.old is the log as it was when the run began (om_undo hands the log over to it"
  echo "before it changes anything; the next run replaces it)."
fi
if [ -f "$run/OM_UNDO.LOG" ]; then
  echo "OM_UNDO.LOG records what each run did, file by file: cat $run/OM_UNDO.LOG"
fi
