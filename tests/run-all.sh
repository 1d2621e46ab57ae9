#!/bin/sh
# Installs whatever the tests need and is missing (Debian packages), then
# builds and runs every test: the unit tests and the end-to-end suite on the
# Linux build, and the same against the Windows build under wine.
set -eu
cd "$(dirname "$0")/.."

# wine32 comes from the i386 architecture; wine64 runs
# the 64-bit twin of the Windows build on machines without 32-bit support.
scripts/install-missing.sh cmake make g++ libgtest-dev python3 e2fsprogs file time clang \
  libclang-rt-14-dev groff-base man-db unzip dpkg-dev gzip mingw-w64 wine wine32:i386 wine64

jobs=$(nproc)
echo "== Linux build"
cmake -S . -B build -DOM_UNDO_WERROR=ON -DBUILD_TESTING=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Linux build under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DOM_UNDO_WERROR=ON -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build-asan -j "$jobs"
OM_UNDO_SANITIZED=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Fuzzing the log readers"
tests/fuzz/run.sh 60

if [ -x tests/windows_build.sh ]; then
  echo "== Windows build under wine"
  tests/windows_build.sh
fi

echo "== Packages"
tests/package_check.sh build build-windows
