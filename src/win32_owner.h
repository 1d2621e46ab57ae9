// Windows only: whose a file is, as the run asks before it believes a file
// of its own (trusted_file.h). Apart from platform_win32.cpp so that the
// tests can ask it about owners that wine never gives a file: wine reports
// every file as the running user's.
//
// A file is believed when its owner, as the system reports it, is the user
// the process runs as, the Administrators group (which owns what an
// administrator makes, on many systems) or SYSTEM. A file system that keeps
// no owners (FAT) has nothing to compare, and its files pass, as on a POSIX
// system that mounts FAT for one user.
#ifndef OM_UNDO_WIN32_OWNER_H
#define OM_UNDO_WIN32_OWNER_H

#include "win32_console_keys.h"  // <windows.h>, lean and without min/max

/// Whether a file whose owner is `owner` may be believed by a run as the
/// user `user`. A null owner (none given) may not.
bool trusted_owner(PSID owner, PSID user);

/// The user the process runs as (its token's), read once; null where the
/// system does not say.
PSID running_user();

/// Whether the open file `h` may be believed by a run as `user`: its owner
/// is one trusted_owner takes, or its file system keeps no owners. False
/// when its owner cannot be read (a handle without READ_CONTROL).
bool owner_trusted(HANDLE h, PSID user);

#endif
