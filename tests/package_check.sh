#!/bin/sh
# Builds the packages from existing build folders and checks them:
#   tests/package_check.sh [LINUX_BUILD [WINDOWS_BUILD]]
# The Debian package comes from the Linux build (default build): its
# contents and metadata, lintian's verdict, its binary run on the quick
# start's sample from a scratch root, its manual page through groff, mandoc
# and man. The zip comes from the Windows build (default build-windows) when
# that holds an om_undo.exe.
# Needs no terminal and no standard input: the sample run gets a
# pseudo-terminal of its own.
set -eu
exec </dev/null
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build}
windows=${2:-$root/build-windows}

fail() {
  echo "package_check: FAIL: $*" >&2
  exit 1
}
[ -f "$linux/CMakeCache.txt" ] || fail "$linux is not a configured build folder"
linux=$(cd "$linux" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs cpack in build folder $1 with the packages going to $2; prints the
# one package file whose name ends in $3.
make_package() {
  cmake --build "$1" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; fail "build in $1"; }
  (cd "$1" && cpack -B "$2") >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack in $1"; }
  set -- "$2"/*"$3"
  [ $# = 1 ] && [ -f "$1" ] || fail "expected one *$3 package, got: $*"
  echo "$1"
}

echo "== Debian package from $linux"
deb=$(make_package "$linux" "$scratch/deb" .deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$linux/CMakeCache.txt")
man_page=./usr/share/man/man1/om_undo.1.gz

name=$(dpkg-deb -f "$deb" Package)
echo "$name" | grep -Eqx '[a-z0-9][a-z0-9+.-]+' || fail "'$name' is no valid Debian package name"
docs=./usr/share/doc/$name

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$scratch/contents"
for f in ./usr/bin/om_undo "$man_page" "$docs/copyright" "$docs/changelog.gz"; do
  grep -qx "$f" "$scratch/contents" || { cat "$scratch/contents"; fail "$f is not in the package"; }
done

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
for field in Maintainer Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field in the package"
done

dpkg-deb -x "$deb" "$scratch/root"
gzip -dc "$scratch/root/$docs/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not for version $version (doc/changelog)"

echo "== lintian"
# Informational tags fail the check too. Its standard error is not looked at:
# run as root, lintian says there that it would rather not be.
lintian --display-info --fail-on error,warning,info "$deb" >"$scratch/lintian.out" 2>&1 ||
  { cat "$scratch/lintian.out"; fail "lintian finds fault with the package"; }

echo "== the installed binary on the sample"
# Presses a key at the banner, then 'a' at the first question: every file
# that is still in its scanner place comes back.
python3 -B - "$root/tests/e2e" "$root/sample/try.sh" "$scratch/root/usr/bin/om_undo" "$scratch/run" \
  >"$scratch/sample.out" <<'EOF' || { cat "$scratch/sample.out"; fail "sample run"; }
import sys, time
sys.path.insert(0, sys.argv[1])
import pty_session

term = pty_session.PtySession(["sh"] + sys.argv[2:])
deadline = time.monotonic() + 60
why = None
try:
    for prompt, key in ((b"Press any key", b" "), (b"[Y/N/S/A/Q/?]", b"a")):
        term.wait_for(prompt, timeout=deadline - time.monotonic())
        term.send(key)
    if term.wait_exit(deadline - time.monotonic()) is None:
        why = "timed out"
    term.drain()
except pty_session.Ended:
    why = "ended before asking %r" % prompt.decode()
except pty_session.TimedOut:
    why = "timed out"
status = term.close()
sys.stdout.buffer.write(bytes(term.raw))
sys.exit(why or (0 if status == 0 else "try.sh failed"))
EOF
sample=$root/sample/files
run=$scratch/run
grep -q "exit status 0\." "$scratch/sample.out" || { cat "$scratch/sample.out"; fail "om_undo did not end with status 0"; }
cmp "$sample/quarantine/budget.xls" "$run/docs/budget.xls" &&
  cmp "$sample/quarantine/setup.exe" "$run/tools/setup.exe" &&
  cmp "$sample/docs/notes.vir" "$run/docs/notes.doc" &&
  [ ! -e "$run/quarantine/budget.xls" ] && [ ! -e "$run/docs/notes.vir" ] ||
  { cat "$scratch/sample.out"; fail "the sample's files did not all come back"; }
[ -f "$run/action.log" ] && [ ! -s "$run/action.log" ] || fail "action.log should be empty now"
cmp "$sample/action.log" "$run/virus.old" || fail "virus.old is not the log as it was"

echo "== the manual page"
page=$scratch/root/$man_page
gzip -dc "$page" >"$scratch/om_undo.1"
groff -man -ww -z "$scratch/om_undo.1" >"$scratch/groff.out" 2>&1 || true
[ ! -s "$scratch/groff.out" ] || { cat "$scratch/groff.out"; fail "groff warns about the page"; }
mandoc -Tlint "$scratch/om_undo.1" >"$scratch/mandoc.out" 2>&1 && [ ! -s "$scratch/mandoc.out" ] ||
  { cat "$scratch/mandoc.out"; fail "mandoc -Tlint finds fault with the page"; }
grep -q "^\.TH .*\"om_undo $version\"" "$scratch/om_undo.1" || fail "the page does not name version $version"
MANWIDTH=80 man -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" || { cat "$scratch/man.err"; fail "man -l"; }
[ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err"; fail "man -l complains"; }
for heading in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" EXAMPLES; do
  grep -qx "$heading" "$scratch/man.txt" || fail "the rendered page has no $heading"
done

if [ -f "$windows/om_undo.exe" ]; then
  windows=$(cd "$windows" && pwd)
  echo "== zip from $windows"
  zip=$(make_package "$windows" "$scratch/zip" .zip)
  names=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  [ "$names" = "LICENSE.txt README.txt om_undo.exe " ] || fail "the zip holds: $names"
  [ "$(unzip -p "$zip" om_undo.exe | head -c 2)" = MZ ] || fail "om_undo.exe is no Windows program"
  unzip -p "$zip" README.txt >"$scratch/README.txt"
  lines=$(wc -l <"$scratch/README.txt")
  crlf=$(grep -c "$(printf '\r')\$" "$scratch/README.txt" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] && [ "$(tail -c 1 "$scratch/README.txt")" = "" ] ||
    fail "README.txt does not end every line in CR LF"
else
  echo "== zip: skipped, $windows holds no om_undo.exe"
fi

echo "package_check: all checks passed"
