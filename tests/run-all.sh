#!/bin/sh
# Installs whatever the tests need and is missing (Debian packages), then
# builds and runs every test: the unit tests and the end-to-end suite on the
# Linux build, and the same against the 32-bit Windows build under wine.
set -eu
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# wine32 and the mingw runtime come from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
packages="cmake make g++ libgtest-dev python3 e2fsprogs file time clang libclang-rt-14-dev
  groff-base man-db unzip dpkg-dev gzip mingw-w64 wine wine32:i386"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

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
