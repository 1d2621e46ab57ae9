#!/bin/sh
# Installs whatever the tests need and is missing (Debian packages), then
# builds and runs every test: the unit tests and the end-to-end suites on the
# Linux build (plain, then under the address and thread sanitizers), the
# fuzzers over their corpus, the Windows build under wine, and the two
# packages.
#
# It says what it is doing at least every 30 seconds, and prints at the end
# how long it took and which cases passed only on their second try.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
step_file=$(mktemp)
trap 'kill "$ticker" 2>/dev/null; rm -f "$step_file"' EXIT

step() {
  echo "== $*"
  echo "$*" >"$step_file"
}
# A line every 25 seconds, so that no step is quiet for longer than that
# (apt, a link, a long test): a run that is alive looks alive.
( while sleep 25; do
    echo "   ... $(( $(date +%s) - started ))s, still: $(cat "$step_file" 2>/dev/null)"
  done ) &
ticker=$!

# The Windows program ships as 32-bit. Where this machine runs 32-bit code
# its tests run under 32-bit wine; elsewhere under 64-bit wine against a
# 64-bit twin built from the same source. Only what will run is installed.
step "Looking at this machine"
if ia32=$(scripts/runs-ia32.sh); then
  windows_packages="g++-mingw-w64-i686-posix wine32:i386"
  windows_why="the Windows build (mingw-w64) and 32-bit wine to run its tests"
else
  windows_packages="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64"
  windows_why="the Windows build (mingw-w64) and, as 32-bit programs cannot run here, 64-bit wine to run its 64-bit twin's tests"
fi
echo "   $ia32"

step "Installing what is missing"
# Each group, with what it is for (no colon in it: the colon ends it);
# install-missing.sh installs only those not installed yet, and nothing at
# all when every one is there.
groups="build:cmake make g++ libgtest-dev
end-to-end suites:python3 e2fsprogs file time
the file-system matrix (xfs, btrfs, NTFS and FAT images, a run killed at a rename):xfsprogs btrfs-progs ntfs-3g fusefat dosfstools strace
the flushes onto a FUSE file system (a FUSE file system of the tests' own):python3-fusepy
the fleet example's playbooks (examples/fleet) run by Ansible:ansible-core
fuzzers and sanitizers (clang):clang libclang-rt-14-dev
package checks:groff-base man-db unzip dpkg-dev gzip lintian mandoc
$windows_why:$windows_packages"
missing=$(echo "$groups" | cut -d: -f2- | xargs scripts/install-missing.sh --missing)
if [ -n "$missing" ]; then
  echo "   These Debian packages are missing and will be installed, for:"
  echo "$groups" | while IFS=: read -r why packages; do
    for p in $packages; do
      case " $missing " in *" $p "*) echo "   - $why: $p" ;; esac
    done
  done
  # shellcheck disable=SC2086
  scripts/install-missing.sh $missing
fi

jobs=$(nproc)
# The end-to-end cases mostly wait on their terminals: twice as many as
# there are processors run side by side.
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL=$((jobs * 2))

# Two lanes side by side, so that the processors are busy while tests wait
# on their terminals. In the background, the longer: the Windows program and
# its tests under wine; its output is shown at the end. In the foreground:
# the three Linux builds, each one's tests running while the next compiles,
# then the fuzzers.
windows_log=$(mktemp)
( tests/windows_build.sh build && tests/windows_build.sh test ) >"$windows_log" 2>&1 &
windows=$!

test_log_dir=$(mktemp -d)
# tests_start PRESET: that build's tests, in the background. The build
# without sanitizers walks every pair of power cuts in the journal's tests
# (the others a sample).
tests_start() {
  if [ "$1" = linux ]; then every_pair=1; else every_pair=; fi
  OM_UNDO_EVERY_PAIR=$every_pair ctest --preset "$1" >"$test_log_dir/$1" 2>&1 &
  tests_pid=$!
}
# tests_end PRESET: waits for them; their summary, or everything on failure.
tests_end() {
  if ! wait "$tests_pid"; then
    cat "$test_log_dir/$1"
    echo "The tests of the $1 build failed."
    exit 1
  fi
  grep -E '(tests passed|Total Test time|\(Skipped\)|^[[:space:]]+[0-9]+ - )' "$test_log_dir/$1" || true
}

step "Linux build"
cmake --preset linux
cmake --build --preset linux

step "Linux tests, while the build under AddressSanitizer and UndefinedBehaviorSanitizer compiles"
tests_start linux
cmake --preset asan
cmake --build --preset asan
tests_end linux

step "Tests under the address sanitizers, while the build under ThreadSanitizer compiles"
tests_start asan
cmake --preset tsan
cmake --build --preset tsan
tests_end asan

step "Tests under ThreadSanitizer (the console's output crosses threads)"
tests_start tsan
tests_end tsan
rm -rf "$test_log_dir"

step "The log readers' fuzzers over their corpus"
tests/fuzz/run.sh 0

step "The Windows build and its tests under wine (run meanwhile)"
if ! wait "$windows"; then
  cat "$windows_log"
  echo "The Windows build or its tests failed."
  exit 1
fi
grep -E '^(== |build-windows|.*imports|.*: PE|.*tests passed|Total Test time)' \
  "$windows_log" || true
rm -f "$windows_log"

step "Packages"
tests/package_check.sh build build-windows

# A case that failed under an emulator and passed on its second try counts
# as passed; here is how many did, so that a flaky case cannot hide.
retried=$(cat build-windows*/Testing/Temporary/LastTest.log 2>/dev/null | grep -c '^RETRY ' || true)
echo "== Every test passed in $(( $(date +%s) - started ))s;" \
     "cases passed only on their second try under wine: ${retried:-0}"
cat build-windows*/Testing/Temporary/LastTest.log 2>/dev/null | grep '^RETRY ' | sed 's/^/   /' || true
