// Moving, copying and renaming files back, written once over the platform's
// primitives, and the real file system the run is handed.
#ifndef OM_UNDO_FILE_OPS_H
#define OM_UNDO_FILE_OPS_H

#include <string>

#include "file_system.h"

/// Copies the regular file `from` to `to`, replacing a file already there,
/// with the source's owner, permissions and modification time. The copy is
/// made beside the target, flushed to the disk and only then put in the
/// target's place, so a copy that fails leaves the target as it was. Fails,
/// leaving both alone, when the two name the same file.
int copy_file(const std::string& from, const std::string& to, std::string* why);

/// Moves the quarantined regular file `from` back to `to`: one rename on
/// the same file system (volume), otherwise a copy and a delete. A file in
/// its place is never destroyed: it is kept under a new name beside it,
/// given in *kept. Fails, leaving both alone, when the two name the same
/// file.
restore_result move_back(const std::string& from, const std::string& to, std::string* kept,
                         std::string* why);

/// Gives the regular file `from` the name `to`, which may lie in another
/// folder or on another file system (then it is copied and the original
/// deleted). Fails when anything exists at `to`.
restore_result rename_back(const std::string& from, const std::string& to, std::string* why);

/// Makes the renames of move_back and rename_back so far survive a power
/// cut: each folder they touched is flushed once.
void flush_restores();

/// The name of this tool's temporary files: "OMU", five digits, ".TMP",
/// short enough for any folder that holds the file it stands for.
std::string temporary_name();

/// The real file system, through the platform layer.
file_system& system_file_system();

#endif
