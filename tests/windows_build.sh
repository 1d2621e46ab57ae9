#!/bin/sh
# Cross-builds the Windows program and proves it under wine.
#
# The program ships as 32-bit: the `windows` preset is always built and
# checked to be a PE32 console program for Intel 80386 that needs no DLL
# beyond the system's own. Its unit tests, end-to-end suite and
# interrupted-run suite then run under 32-bit wine when this machine can run
# IA-32 code at all. Some machines cannot (the kernel runs no 32-bit code,
# so 32-bit wine never starts); there the same source is built as a 64-bit
# twin with the `windows64` preset, checked the same way, and the three
# suites run against it under 64-bit wine (the 32-bit build then makes only
# the program, for the zip).
#   tests/windows_build.sh [build | test]
# `build` only builds and checks the programs, `test` only runs the tests of
# what `build` made; with neither, it does both.
set -eu
what=${1:-all}
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The cases under wine mostly wait on the console: one more than there are
# processors run side by side.
test_jobs=$((jobs + 1))

# check_program EXE FILE_KIND OBJDUMP: the program's kind, and that it
# imports only the system's own DLLs (the C and C++ runtimes are linked in).
check_program() {
  kind=$(file -b "$1")
  echo "$1: $kind"
  case "$kind" in
    "$2"*) ;;
    *) echo "$1 is not a $2 program" >&2; exit 1 ;;
  esac
  dlls=$("$3" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
      *) echo "$1 needs $dll, which a bare Windows does not have" >&2; exit 1 ;;
    esac
  done
  echo "$1 imports:" $dlls
}

# Where 32-bit wine runs, the shipped program's own tests run; elsewhere the
# 32-bit build makes only the program (its tests could not run) and the
# 64-bit twin carries the tests.
if why=$(/usr/lib/wine/wineserver32 --version 2>&1); then
  tests32=ON
else
  tests32=OFF
  why=$(echo "$why" | head -n 1)
fi

if [ "$what" != test ]; then
  cmake --preset windows -DBUILD_TESTING=$tests32
  cmake --build --preset windows -j "$jobs"
  check_program build-windows/om_undo.exe "PE32 executable (console) Intel 80386" i686-w64-mingw32-objdump
  if [ "$tests32" = OFF ]; then
    cmake --preset windows64
    cmake --build --preset windows64 -j "$jobs"
    check_program build-windows64/om_undo.exe "PE32+ executable (console) x86-64" x86_64-w64-mingw32-objdump
  fi
fi

if [ "$what" != build ]; then
  if [ "$tests32" = ON ]; then
    echo "== This machine runs 32-bit code ($why): the tests run under 32-bit wine against om_undo.exe as it ships"
    ctest --preset windows -j "$test_jobs"
  else
    echo "== This machine cannot run 32-bit code (/usr/lib/wine/wineserver32 --version: \"$why\"): the tests run under 64-bit wine against the same source built for x86-64 (the windows64 preset)"
    ctest --preset windows64 -j "$test_jobs"
  fi
fi
