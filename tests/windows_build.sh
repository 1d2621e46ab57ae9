#!/bin/sh
# Cross-builds the 32-bit Windows program with the `windows` preset, checks
# that it is a PE32 console program for Intel 80386 that needs no DLL beyond
# the system's own, and runs the unit tests, the end-to-end suite and the
# interrupted-run suite against it under wine.
set -eu
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows -j "$(nproc)"

exe=build-windows/om_undo.exe
kind=$(file -b "$exe")
echo "$exe: $kind"
case "$kind" in
  "PE32 executable (console) Intel 80386"*) ;;
  *) echo "om_undo.exe is not a PE32 console program for Intel 80386" >&2; exit 1 ;;
esac

# Only the system's own DLLs: the C and C++ runtimes are linked in.
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
    *) echo "om_undo.exe needs $dll, which a bare Windows does not have" >&2; exit 1 ;;
  esac
done
echo "$exe imports:" $dlls

ctest --preset windows -j "$(nproc)"
