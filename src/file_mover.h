// Moving files about, written once for every system over the disk's single
// calls (disk.h), so that the disk in memory of the tests reaches it and a
// test can cut a run short between any two of its steps.
//
// - A rename that never replaces what has the target's name. The system's
//   one call for it where the file system has it (renameat2 with
//   RENAME_NOREPLACE, MoveFileEx); where it has none (FUSE, some network
//   file systems, old kernels), a hard link, which fails when the name is
//   taken, and then the old name removed; where it has no hard links either
//   (FAT through FUSE), a look, then a rename. A rename that changes only
//   letter case, in a folder that ignores case, goes by the system's own
//   call where it has one (Windows); elsewhere in two steps through a name
//   of the tool's own beside it, OM_UNDO.Cnn (a rename onto the name the
//   folder already holds is taken by the kernel's FAT for one with nothing
//   to do, and by fusefat for a replacement, which frees the file's
//   clusters while its entry lives on).
// - The copy of a file's bytes onto another file system: by the file
//   systems, sharing blocks where they can, else by the kernel from page to
//   page, else through the run's memory. A way refused between two file
//   systems is not tried again between them; a stop request ends a long
//   copy between two pieces.
// - A deletion that is checked: some file systems (network redirectors,
//   emulation layers) remove a file only when its last handle closes, and
//   report a refusal then, after saying yes. An open file of the run's own
//   that its read-only attribute keeps from going loses the attribute to go.
#ifndef OM_UNDO_FILE_MOVER_H
#define OM_UNDO_FILE_MOVER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disk.h"

struct copy_notes {
  virtual ~copy_notes() = default;
  /// `path` is about to be created for a copy: a run killed before it is
  /// noted with its identity leaves it empty, and the next run deletes it
  /// only as such (empty, of its own, the tool's own owner's).
  virtual void note_copy_to_come(const std::string& path, const std::string& source) = 0;
  virtual void note_copy(const std::string& path, const file_id& id) = 0;
  virtual void forget_copies() = 0;
};

/// Renames `from` to `to` only when nothing is at `to`, not even another
/// name of `from` itself (its own name in another letter case is no other
/// name: see disk::one_name), in one step where the file system can.
fs_result rename_without_replacing(disk& d, const std::string& from, const std::string& to,
                                   std::string* why);

/// Copies files onto other file systems for a run, remembering between
/// which two file systems the file systems' own copy was refused.
class file_copier {
 public:
  explicit file_copier(disk& d) : disk_(d) {}
  /// Copies the regular file `from` (never through a link, never a pipe or
  /// a device) into the new open file `to`, on the file system `to_volume`
  /// (unknown: nullptr): its bytes, then as much of its owner, group,
  /// permissions and times as `to`'s file system keeps. The disk is asked
  /// to start writing as it goes; nothing is flushed. *source is the file
  /// copied as it was opened; `progress`, when given, hears how far the
  /// copy is. 1, or 0 with the reason in *why.
  int copy(const std::string& from, disk_file& to, const uint64_t* to_volume, file_info* source,
           const copy_progress& progress, std::string* why);

 private:
  disk& disk_;
  // Pairs of file systems (source, target) between which the file systems'
  // copy was refused.
  std::vector<std::pair<uint64_t, uint64_t>> refused_;
};

/// Deletes the file `path`, and makes sure it has gone: 1, or 0 with the
/// reason in *why.
int remove_file(disk& d, const std::string& path, std::string* why);

/// Deletes the name of the open file `f`, one the run made and writes:
/// should its read-only attribute keep it, it loses the attribute to go,
/// and gets it back if it still does not. 1, or 0 with the reason in *why.
int remove_open_file(disk_file& f, std::string* why);

#endif
