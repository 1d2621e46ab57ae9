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
//   clusters while its entry lives on). Its note is on the disk before the
//   first step (copy_notes::note_respelling), so that a run killed, or a
//   power cut, between the two leaves the next run to give the file its
//   name (log_transaction::finish_respellings).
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
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "content_id.h"
#include "disk.h"

/// The names a change of letter case goes by between its two steps:
/// "OM_UNDO.C00" to "OM_UNDO.C99" beside the file.
constexpr int kRespellingNames = 100;
/// How much of a file's start names it in a respelling's note, where its
/// identity may not survive (a file system that numbers each spelling, or
/// each mount, anew).
constexpr size_t kRespellingHead = size_t{1} << 20;

/// A change of letter case in two steps, as noted before the first.
struct respelling {
  std::string from, to;  // one name of one folder, spelt two ways
  int step = 0;          // the name in between: OM_UNDO.C and these two digits
  file_id id;            // the file, as it was under `from`
  uint64_t size = 0;
  // Its first bytes (kRespellingHead at most), where they could be read.
  bool head_known = false;
  content_id head;
};

/// The name `r` goes by between its two steps, beside `r.from`.
std::string respelling_temp(const respelling& r);

/// Whether the file at `path` is the one `r` noted, whose name it now is:
/// that very file (its identity), or where a file system numbers its files
/// anew, a file of one name with its size and its first bytes (never for
/// a file with no bytes: any file begins with none).
bool respelled_file(disk& d, const respelling& r, const std::string& path);

/// Where the moves note what a run cut short leaves for the next run: the
/// copies made and not yet in place, and a change of letter case between
/// its two steps. The journal keeps them (journal.h).
struct copy_notes {
  virtual ~copy_notes() = default;
  /// `path` is about to be created for a copy: a run killed before it is
  /// noted with its identity leaves it empty, and the next run deletes it
  /// only as such (empty, of its own, the tool's own owner's).
  virtual void note_copy_to_come(const std::string& path, const std::string& source) = 0;
  virtual void note_copy(const std::string& path, const file_id& id) = 0;
  virtual void forget_copies() = 0;
  /// `r` is about to begin; on the disk when this returns, before the name
  /// in between can be.
  virtual void note_respelling(const respelling& r) = 0;
  /// The file at `path` is about to be kept aside as `kept`, to make room
  /// for a restore: a run taking up one cut short says where it went.
  virtual void note_kept_aside(const std::string& path, const std::string& kept) {
    (void)path;
    (void)kept;
  }
};

/// The first step of rename_without_replacing, which is all it takes when
/// nothing is at `to`: the one rename that refuses to replace anything, or
/// where the file system has none, its stand-in. FS_IN_THE_WAY when
/// something is there, the file's own name in another letter case
/// included: nothing is changed then.
fs_result rename_if_free(disk& d, const std::string& from, const std::string& to, std::string* why);

/// Renames `from` to `to` only when nothing is at `to`, not even another
/// name of `from` itself (its own name in another letter case is no other
/// name: see disk::one_name), in one step where the file system can. A
/// change of letter case in two steps is noted in `notes` first, when
/// given.
fs_result rename_without_replacing(disk& d, const std::string& from, const std::string& to,
                                   copy_notes* notes, std::string* why);

/// Copies files onto other file systems for a run, remembering between
/// which two file systems the file systems' own copy was refused. Several
/// copies may be made at once, from several threads.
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
  bool refused(const std::pair<uint64_t, uint64_t>& pair);
  void note_refused(const std::pair<uint64_t, uint64_t>& pair);

  disk& disk_;
  // Pairs of file systems (source, target) between which the file systems'
  // copy was refused; copies made at once share them.
  std::vector<std::pair<uint64_t, uint64_t>> refused_;
  std::mutex refused_lock_;
};

/// Deletes the file `path`, and makes sure it has gone: 1, or 0 with the
/// reason in *why.
int remove_file(disk& d, const std::string& path, std::string* why);

/// Deletes the name of the open file `f`, one the run made and writes:
/// should its read-only attribute keep it, it loses the attribute to go,
/// and gets it back if it still does not. 1, or 0 with the reason in *why.
int remove_open_file(disk_file& f, std::string* why);

#endif
