// Windows only: how read_key turns console input records into keys. Apart
// from platform_win32.cpp so that the tests can feed it records.
#ifndef OM_UNDO_WIN32_CONSOLE_KEYS_H
#define OM_UNDO_WIN32_CONSOLE_KEYS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

/// Returns 1 with the key's code in *key when `rec` is a key press for the
/// run: its character as the keyboard layout made it (Shift and Caps Lock
/// applied, Ctrl+C as 3, Enter as 13, Esc as 27 whatever character its
/// record carries), or 0 for a key without one (cursor and function keys,
/// Alt with a key, Alt with a cursor key). Returns 0 for records to
/// pass over: key releases, Shift, Ctrl, Alt or Caps Lock pressed alone, and
/// anything that is not a key.
int console_key(const INPUT_RECORD& rec, int* key);

#endif
