# Cross-builds the 32-bit Windows console program, the one that ships, with
# mingw-w64 on Linux (Debian: mingw-w64), and runs what the build made, the
# unit tests included, under 32-bit wine (Debian: wine and wine32 from the
# i386 architecture). Only machines that run IA-32 code can start it.
set(OM_UNDO_MINGW i686-w64-mingw32)
set(OM_UNDO_PROCESSOR i686)
set(OM_UNDO_WINE /usr/lib/wine/wine)
# Debian's wrapper: the 64-bit server where there is one, which serves
# 32-bit programs as well.
set(OM_UNDO_WINESERVER /usr/lib/wine/wineserver)
set(OM_UNDO_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
