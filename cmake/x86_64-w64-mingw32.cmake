# Cross-builds the same source as a 64-bit Windows console program. It does
# not ship: it proves the Windows code under 64-bit wine (Debian: wine64) on
# machines that cannot run IA-32 code, where the 32-bit program cannot start.
set(OM_UNDO_MINGW x86_64-w64-mingw32)
set(OM_UNDO_PROCESSOR x86_64)
set(OM_UNDO_WINE /usr/lib/wine/wine64)
set(OM_UNDO_WINESERVER /usr/lib/wine/wineserver64)
set(OM_UNDO_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
