// Windows only: how a path from a log becomes the path the system is given.
// Apart from platform_win32.cpp so that the tests can feed it paths.
//
// Log paths are text in the system's ANSI code page, as the scanner wrote
// them. The file primitives turn each into UTF-16, make it absolute and give
// it the \\?\ form, and call the "W" functions with it: that form reaches
// paths of any length the file system allows (up to about 32767 characters),
// where the "A" functions stop at 260.
#ifndef OM_UNDO_WIN32_PATHS_H
#define OM_UNDO_WIN32_PATHS_H

#include <cstddef>
#include <string>
#include <string_view>

/// The text in the code page `codepage` (CP_ACP for the system's ANSI code
/// page) as UTF-16, byte sequences that the code page lacks turned as the "A"
/// functions turn them. False only for a text too long to convert (2 GiB).
bool to_utf16(std::string_view text, unsigned codepage, std::wstring* out);

/// The current folder of a drive (`D:` alone names it, e.g. "D:\\work"),
/// asked only for a drive-relative path (`D:name`) on another drive than the
/// current folder's.
using drive_folder_fn = std::wstring (*)(wchar_t drive);

/// `path` as the "W" file functions are to be given it, resolved the way the
/// system resolves a path it is given, then in the \\?\ form, which the
/// system takes as it stands:
///
/// - "X:\..." stays on its drive; "\\server\share\..." becomes
///   "\\?\UNC\server\share\..."; "\..." starts at the root of `cwd`'s drive
///   or share; "X:name" at `drive_folder`'s folder for X (or `cwd`, when it
///   is on X); any other path at `cwd`, the absolute current folder.
/// - '/' counts as '\'; runs of separators count as one; "." is dropped and
///   ".." drops the name before it, but never the drive or the share; a
///   folder name loses one final '.', and the last name its final dots and
///   blanks (a path ending in a separator keeps them).
///
/// Passed on unchanged: a path already in the \\?\ (or \??\) form, a device
/// path (\\.\...), a path whose last name is a device (NUL, CON, COM1,
/// LPT1.txt...), which the system opens as it always has, the empty path,
/// and a path that cannot be resolved because `cwd` is neither on a drive
/// nor on a share.
std::wstring system_path(std::wstring_view path, std::wstring_view cwd,
                         drive_folder_fn drive_folder);

/// Where the folder part of `path`, text in the code page `codepage`, ends:
/// the position of its last '\', '/' or ':', or npos. The second byte of a
/// double-byte character (a '\' byte in code page 932, say) is never taken
/// for one.
size_t last_separator(std::string_view path, unsigned codepage);

#endif
