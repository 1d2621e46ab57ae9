// Moving, copying and renaming files back, written once over the platform's
// primitives, and the real file system the run is handed.
#ifndef OM_UNDO_FILE_OPS_H
#define OM_UNDO_FILE_OPS_H

#include <string>

#include "file_system.h"

/// Copies the file `from` to `to`, replacing a file already there, with the
/// source's permissions and modification time. The copy is made beside the
/// target, flushed to the disk and only then put in the target's place, so a
/// copy that fails leaves the target as it was. Fails, leaving both alone,
/// when the two name the same file.
int copy_file(const std::string& from, const std::string& to, std::string* why);

/// Moves a quarantined file back to `to`, replacing a file in the way: one
/// rename on the same file system (volume), otherwise copy_file and delete.
/// Fails, leaving both alone, when the two name the same file.
int move_back(const std::string& from, const std::string& to, std::string* why);

/// Gives the file `from` the name `to`, which may lie in another folder or
/// on another file system (then it is copied and the original deleted).
/// Fails when anything exists at `to`.
int rename_back(const std::string& from, const std::string& to, std::string* why);

/// The real file system, through the platform layer.
file_system& system_file_system();

#endif
