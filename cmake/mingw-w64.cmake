# What the two Windows cross-builds share: mingw-w64 compilers for the target
# named by OM_UNDO_MINGW (i686-w64-mingw32 or x86_64-w64-mingw32), a program
# that carries its C and C++ runtimes, and wine to run what the build makes.
# The including toolchain file sets:
#   OM_UNDO_MINGW        the mingw-w64 target triple
#   OM_UNDO_PROCESSOR    CMAKE_SYSTEM_PROCESSOR
#   OM_UNDO_WINE         the wine loader for that word size
#   OM_UNDO_WINESERVER   its wineserver
#   OM_UNDO_WINEARCH     win32 or win64, the kind of prefix it needs
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${OM_UNDO_PROCESSOR})

# The posix thread model, whose C++ library has std::mutex and friends
# (GoogleTest needs them); its winpthread runtime is linked in like the rest.
find_program(CMAKE_C_COMPILER NAMES ${OM_UNDO_MINGW}-gcc-posix ${OM_UNDO_MINGW}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${OM_UNDO_MINGW}-g++-posix ${OM_UNDO_MINGW}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${OM_UNDO_MINGW}-windres)
find_program(OM_UNDO_OBJDUMP NAMES ${OM_UNDO_MINGW}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${OM_UNDO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into the program itself, so that it runs on a
# bare Windows with nothing beside it but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine in a prefix of its own under the build folder, of the program's word
# size, quiet about its own workings. ctest runs every test program through
# this. The loader is named by its full path: Debian's `wine` wrapper picks
# the 32-bit loader whenever it is installed, even where it cannot start.
# The end-to-end suite is told the prefix (tests/CMakeLists.txt), to map
# drive letters in it.
set(OM_UNDO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(OM_UNDO_WINE_ENV
    WINEPREFIX=${OM_UNDO_WINE_PREFIX} WINEARCH=${OM_UNDO_WINEARCH} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml= WINESERVER=${OM_UNDO_WINESERVER})
set(CMAKE_CROSSCOMPILING_EMULATOR env ${OM_UNDO_WINE_ENV} ${OM_UNDO_WINE})
# Making a new prefix takes wine a long while; tests/CMakeLists.txt runs
# this once, ahead of the tests, so that no test pays for it. It also starts
# the one wineserver that serves the whole suite (kept for a minute after
# its last program ends, rather than three seconds), with its output away
# from the test's, and the cleanup stops it.
set(OM_UNDO_EMULATOR_SETUP env ${OM_UNDO_WINE_ENV} sh -c
    "mkdir -p \"$WINEPREFIX\" && \"$WINESERVER\" -p60 </dev/null >/dev/null 2>&1 && ${OM_UNDO_WINE} wineboot --init </dev/null >\"$WINEPREFIX/wineboot.log\" 2>&1")
set(OM_UNDO_EMULATOR_CLEANUP env ${OM_UNDO_WINE_ENV} ${OM_UNDO_WINESERVER} -k)
# The end-to-end suite reads wine's console through this: wine draws it on
# the terminal with escape sequences and rows of its own.
set(OM_UNDO_E2E_NORMALISER ${CMAKE_CURRENT_LIST_DIR}/../tests/e2e/wine_console.py)
