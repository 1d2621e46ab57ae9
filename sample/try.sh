#!/bin/sh
# Runs om_undo on a fresh copy of the sample folder: an action.log and the
# files a scanner quarantined or renamed. Answer the questions, then look at
# the folder it prints to see the files back where they were.
set -e
here=$(cd "$(dirname "$0")" && pwd)
tool=$(cd "$(dirname "${1:-build/om_undo}")" && pwd)/$(basename "${1:-build/om_undo}")
run=${2:-$(cd "$here/.." && pwd)/build/sample-run}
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
echo "action.log now holds:"; sed 's/^/  /' "$run/action.log" 2>/dev/null || true
