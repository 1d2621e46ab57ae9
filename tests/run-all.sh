#!/bin/sh
# Installs whatever the tests need and is missing (Debian packages), then
# builds and runs every test: the unit tests and the end-to-end suite on the
# Linux build, and the same against the Windows build under wine.
set -eu
cd "$(dirname "$0")/.."

# wine32 comes from the i386 architecture; wine64 runs
# the 64-bit twin of the Windows build on machines without 32-bit support.
# The file-system matrix makes and mounts xfs, btrfs, NTFS and FAT images.
scripts/install-missing.sh cmake make g++ libgtest-dev python3 e2fsprogs file time clang \
  libclang-rt-14-dev groff-base man-db unzip dpkg-dev gzip lintian mandoc mingw-w64 wine \
  wine32:i386 wine64 xfsprogs btrfs-progs ntfs-3g fusefat dosfstools

# The builds come from the presets in CMakePresets.json (cmake 3.25 or later).
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs"
echo "== Linux build"
cmake --workflow --preset linux

echo "== Linux build under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan

echo "== Fuzzing the log readers"
tests/fuzz/run.sh 60

if [ -x tests/windows_build.sh ]; then
  echo "== Windows build under wine"
  tests/windows_build.sh
fi

echo "== Packages"
tests/package_check.sh build build-windows
