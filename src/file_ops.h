// Moving, copying and renaming files back, written once over the platform's
// primitives, and the real file system the run is handed.
#ifndef OM_UNDO_FILE_OPS_H
#define OM_UNDO_FILE_OPS_H

#include <functional>
#include <string>
#include <vector>

#include "file_system.h"
#include "platform.h"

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

/// As move_back and rename_back, for restores under A: a copy to another
/// file system joins the group being gathered (RESTORE_PENDING), unflushed;
/// `before_copy` is called as it starts. `known_file`: `from` was found a
/// regular file an instant ago, and is not tested again.
restore_result start_group_move(const std::string& from, const std::string& to,
                                std::string* kept, std::string* why,
                                const std::function<void()>& before_copy, bool known_file = false);
restore_result start_group_rename(const std::string& from, const std::string& to,
                                  std::string* why, const std::function<void()>& before_copy,
                                  bool known_file = false);

/// Whether the group has its fill: 64 copies, 64 MiB, or 100 ms since its
/// first copy started.
bool group_full();

/// Finishes the group: one flush per file system for all its copies (file
/// by file where that fails, to find the copy that failed, or where the
/// system has none), the copies put in place with each folder flushed
/// once, then the quarantined files deleted. A restore that fails leaves
/// its quarantined file and any file it kept aside as they were. One result
/// per pending restore, in order.
void finish_group(std::vector<group_result>* results);

/// How a group's copies and their names are flushed: by default through the
/// platform. Tests put their own in, to make a flush fail or to see what is
/// where at each flush (use_copy_flusher(nullptr) puts the platform's back).
struct copy_flusher {
  virtual ~copy_flusher() = default;
  virtual int flush_volume(const pending_copy& copy, std::string* why);
  virtual int flush_copy(const pending_copy& copy, const std::string& path, std::string* why);
  virtual void flush_folder_of(const std::string& path);
};
void use_copy_flusher(copy_flusher* flusher);

/// Makes the renames of move_back and rename_back so far survive a power
/// cut: each folder they touched is flushed once.
void flush_restores();

/// The name of this tool's temporary files: "OMU", five digits, ".TMP",
/// short enough for any folder that holds the file it stands for.
std::string temporary_name();

/// The real file system, through the platform layer.
file_system& system_file_system();

#endif
