// Where a path from a log is on this system. A scanner on Windows logs
// paths on a drive ("D:\SHARE\a.xls"; "D:a.xls", from the drive's current
// folder) and paths on a share ("\\SRV1\SHARE\a.xls"). Where the system has
// no drive letters (POSIX), such a path names nothing here: taken as a name,
// "D:\SHARE\a.xls" would be a file of that name in the log's folder, one
// that is missing, or one a restore would make. So it is no local path at
// all, unless --drive D:=FOLDER gives its drive the folder it is mounted at
// here. Below that folder "\" and "/" both separate names, and "." and ".."
// steps are taken as text, as Windows takes them, with no ".." above the
// drive's root: "D:\..\x" is "D:\x", there and here, and no path leaves the
// folder. A path from the drive's current folder ("D:a.xls") is taken from
// its root, where a program that never changed it has it.
//
// Where the system has drive letters (Windows) every path is its own; a
// drive given a folder is that folder all the same (the drive of the
// machine that wrote the log, reached here at another place).
#ifndef OM_UNDO_LOCAL_PATHS_H
#define OM_UNDO_LOCAL_PATHS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// --drive D:=FOLDER, each drive letter (upper case) with its folder.
using drive_folder_list = std::vector<std::pair<char, std::string>>;

/// `path` as this system names it, in *local: the path itself, or where the
/// folder `folders` gives its drive holds it. False, with the reason in
/// *why, for a path on a drive or a share that names nothing here (only
/// where the system has no `drive_letters`).
bool local_path(std::string_view path, const drive_folder_list& folders, bool drive_letters,
                std::string* local, std::string* why);

/// Whether `path` starts with a drive letter and its colon ("D:").
bool on_a_drive(std::string_view path);

#endif
