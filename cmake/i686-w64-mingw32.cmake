# Cross-builds the 32-bit Windows console program with mingw-w64 on Linux
# (Debian: apt-get install mingw-w64), and runs what the build made, the unit
# tests included, under wine (Debian: wine and wine32 from the i386
# architecture).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_mingw i686-w64-mingw32)
# The posix thread model, whose C++ library has std::mutex and friends
# (GoogleTest needs them); its winpthread runtime is linked in like the rest.
find_program(CMAKE_C_COMPILER NAMES ${_mingw}-gcc-posix ${_mingw}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${_mingw}-g++-posix ${_mingw}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into the program itself, so that it runs on a
# bare Windows with nothing beside it but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine in a prefix of its own under the build folder, 32-bit like the
# program, quiet about its own workings. ctest runs every test program
# through this.
set(OM_UNDO_WINE_ENV
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEARCH=win32 WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${OM_UNDO_WINE_ENV} wine)
# Making a new prefix takes wine a long while; tests/CMakeLists.txt runs
# this once, ahead of the tests, so that no test pays for it. It also starts
# the one wineserver that serves the whole suite (kept for a minute after
# its last program ends, rather than three seconds), with its output away
# from the test's, and the cleanup stops it.
set(OM_UNDO_EMULATOR_SETUP env ${OM_UNDO_WINE_ENV} sh -c
    "mkdir -p \"$WINEPREFIX\" && wineserver -p60 </dev/null >/dev/null 2>&1 && wine wineboot --init </dev/null >\"$WINEPREFIX/wineboot.log\" 2>&1")
set(OM_UNDO_EMULATOR_CLEANUP env ${OM_UNDO_WINE_ENV} wineserver -k)
# The end-to-end suite reads wine's console through this: wine draws it on
# the terminal with escape sequences and rows of its own.
set(OM_UNDO_E2E_NORMALISER ${CMAKE_CURRENT_LIST_DIR}/../tests/e2e/wine_console.py)
