// Putting one quarantined file back, written once above the disk's
// primitives for every system, in three steps: plan (what is where, and so
// what a restore would do), stage (a copy beside its target, when the file
// comes from another file system), commit (flushed, put in place, its
// folder flushed, and only then the quarantined file deleted). The preview
// prints the plan, so that it and the run cannot disagree.
#ifndef OM_UNDO_RESTORER_H
#define OM_UNDO_RESTORER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk.h"
#include "file_mover.h"
#include "worker_pool.h"

/// What a restore of one entry would do, as far as can be told now.
enum plan_state {
  PLAN_MISSING,          // nothing at the quarantined path, its folder there
  PLAN_UNREACHABLE,      // cannot tell what is at the quarantined path
  PLAN_NOT_A_FILE,       // something other than a regular file is there
  PLAN_RESTORE,          // the file goes back; nothing is in its way
  PLAN_RESTORE_KEEPING,  // a file in the way is kept under a new name first
  PLAN_FINISH_COPY,      // its bytes are already back: only the quarantined file goes
  PLAN_BLOCKED,          // something has the old name and is not replaced
  PLAN_REFUSED,          // nothing may go there, for the reason in why: the old place is
                         // one of this tool's own files, no name is free for a file in
                         // the way, or a link someone else could have put there is on
                         // the way to either place (disk.h)
  PLAN_FOLDER_GONE,      // the folder of the old place is not there: nothing can go back
                         // until it is (a restore fails, said as in why)
};

struct plan {
  plan_state state = PLAN_MISSING;
  std::string why;   // what could not be told, what is in the way, or why nothing may go there
  std::string kept;  // PLAN_RESTORE_KEEPING: the name the file in the way would get
  file_info source;  // the quarantined file, when there is one
};

/// How restoring one file ended.
enum restore_result {
  RESTORE_FAILED = 0,    // nothing changed; the reason is in why
  RESTORED = 1,          // the file is back
  RESTORED_NOT_REMOVED,  // copied back, but the quarantined file could not be deleted
  RESTORE_PENDING,       // copied, to be finished with its group
};

struct restore_outcome {
  restore_result result = RESTORE_FAILED;
  std::string kept;  // where a file that was in the way is kept now
  std::string why;
  // RESTORED: the file was back already (a restore cut short, or its two
  // names at once), so only its quarantined name was deleted.
  bool finished = false;
};

/// The folders whose renames are still to be flushed, in memory that does
/// not grow with them: each folder on its own while there are few, and past
/// that the file systems that hold the rest, each flushed whole once. A
/// folder flush is cheap but not free (some 0.1 ms on a virtual disk), so a
/// run into thousands of folders would pay it thousands of times; a flush
/// of a whole file system also waits for what other programs wrote there,
/// so it is kept for when there are many. On a file system that such a
/// flush does not reach (FUSE, a network file system), a folder past the
/// few is flushed at once, after each rename into it.
///
/// The folders a file arrived in are flushed before those it left: a file
/// system that keeps each folder apart (FAT) may otherwise keep the
/// departure and lose the arrival at a power cut in between, and with them
/// the file. A folder a file left, past the few, waits for the flush.
class folder_flushes {
 public:
  static constexpr size_t kFolders = 8;
  /// A volume no file has: the file system of a path could not be told.
  static constexpr uint64_t kUnknownVolume = ~uint64_t{0};

  explicit folder_flushes(disk& d) : disk_(d) {}
  /// A rename changed the folder that holds `path`, on the file system
  /// `volume`: a file arrived there, or (`arrival` false) left it.
  void add(const std::string& path, uint64_t volume, bool arrival);
  /// While `on`, a folder that would be flushed at once (one past the few,
  /// on a file system a whole flush does not reach) is held instead, once
  /// however many files arrive there, so that the run can flush many at once
  /// from several threads; flush() flushes those still held.
  void hold(bool on) { holding_ = on; }
  size_t held() const { return held_.size(); }
  /// The folders held, each once (by a path in it), no longer held.
  std::vector<std::string> take_held();
  /// The folders taken were flushed: `why` is the first failure, empty when
  /// there was none; the next flush() reports it.
  void held_flushed(const std::string& why) {
    if (failed_.empty()) failed_ = why;
  }
  /// A file on the file system `volume` was renamed from `from` to `to`:
  /// its arrival, and its departure where that is another folder.
  void renamed(const std::string& from, const std::string& to, uint64_t volume);
  /// Flushes every folder added since the last time: 1 when each is on
  /// the disk (a folder the file system cannot flush counts as flushed),
  /// 0 with the first reason when a flush failed (an I/O error).
  int flush(std::string* why = nullptr);

 private:
  struct folder {
    std::string name, path;  // the folder, and a path in it
    uint64_t volume;
    bool arrival;
  };
  bool volume_listed(uint64_t volume) const;
  /// Whether a flush of the whole file system `volume`, which holds
  /// `path`, reaches its disk; asked of the disk once for each.
  bool whole_flush_reaches(uint64_t volume, const std::string& path);

  disk& disk_;
  std::string failed_;  // why a folder flushed at once failed, since the last flush
  bool holding_ = false;
  std::map<std::string, std::string> held_;                // folders held, each with a path in it
  std::vector<folder> folders_;                            // at most kFolders
  // Folders past those, files left, on such a file system: each with a
  // path in it.
  std::map<std::string, std::string> left_;
  std::vector<std::pair<uint64_t, std::string>> volumes_;  // with a path on each
  std::vector<std::pair<uint64_t, bool>> asked_;           // whole_flush_reaches' answers
};

class restorer {
 public:
  explicit restorer(disk& d, copy_notes* notes = nullptr);

  /// What is at the quarantined path `from`, by the rule that a file is
  /// missing only when its folder is there (a folder that is gone may be a
  /// volume not mounted, with the file still on it). PLAN_REFUSED when the
  /// way to it passes a link someone else could have put there.
  plan look(const std::string& from);
  /// The whole plan of moving (`move`) or renaming `from` back to `to`.
  plan plan_restore(bool move, const std::string& from, const std::string& to);

  /// Puts `from` back at `to`. `seen` is what look() found there an
  /// instant ago. With `grouped` set, a file that needs a copy to another
  /// file system is copied and left for its group (RESTORE_PENDING);
  /// `before_copy` is called just before such a copy starts.
  restore_outcome restore(bool move, const std::string& from, const std::string& to,
                          const file_info& seen, bool grouped,
                          const std::function<void()>& before_copy = {});

  /// A restore of a window (restore_window.h), from one of several threads
  /// at once: the file at `from`, a regular file an instant ago, put back
  /// at `to` by one rename that replaces nothing, when that is all it takes
  /// (FS_DONE). Anything else (a file in the way, another file system, one
  /// of the tool's own places, a folder not there) is left as it was, for
  /// the usual way, which tries again. Changes nothing in the restorer:
  /// noted_from_window() is told of each, in log order, from the run's
  /// thread.
  fs_result rename_in_window(const std::string& from, const std::string& to, std::string* why);
  /// What rename_in_window gave for a file on the file system `volume`: the
  /// folders its rename changed, to be flushed, or that the two folders lie
  /// on two file systems.
  void noted_from_window(const std::string& from, const std::string& to, uint64_t volume,
                         fs_result renamed);
  /// While `on`, the folders the restores changed that would be flushed at
  /// once are held, for the caller to flush several at once.
  void hold_flushes(bool on) { folders_.hold(on); }
  /// How many folders are held.
  size_t held_flushes() const { return folders_.held(); }
  /// The folders held, each once, for the caller to flush; then
  /// held_flushed() with the first failure.
  std::vector<std::string> take_held_flushes() { return folders_.take_held(); }
  void held_flushed(const std::string& why) { folders_.held_flushed(why); }

  /// From here on, the copies of a group's small files are made when the
  /// group finishes, several at once from `pool`, each to its own file, rather
  /// than one after the other as their restores come: a share's round trips
  /// and a disk's transfers overlap. Nothing else changes: each copy is
  /// named in the journal before it is made, and the group is on the disk
  /// before any of its quarantined files goes. Such copies report no
  /// progress (they are small).
  void copy_at_once(worker_pool* pool) { pool_ = pool; }

  /// Every copy to another file system from here on tells `progress` how
  /// far it is.
  void report_copies(copy_progress progress) { progress_ = std::move(progress); }

  /// The time a group's age is measured with, from here on; the steady
  /// clock when empty.
  void use_clock(std::function<std::chrono::steady_clock::time_point()> now) {
    clock_ = std::move(now);
  }

  /// Whether the group has its fill: 64 copies, 64 MiB (16 MiB of copies
  /// still to be made, see copy_at_once), or 100 ms since its first copy
  /// was made.
  bool group_full() const;
  /// Whether a file of `size` bytes may join a group that has begun: a
  /// large one starts a group of its own, so that its line is on the screen
  /// before its long copy starts.
  bool joins_group(uint64_t size) const;
  /// Whether a restore from `from` (the file `id`) to `to` touches a file
  /// of the group: then the group is finished first.
  bool touches_group(const std::string& from, const file_id& id, const std::string& to) const;
  bool group_empty() const { return group_.empty(); }
  /// Finishes the group: one flush per file system for its copies (file by
  /// file where that fails, to find the copy that failed, or where the
  /// system has none or it does not reach the disk), each put in place (a
  /// file in the way kept aside at that moment), each folder flushed once,
  /// then the quarantined files deleted, each only if it is still the file
  /// that was copied. One outcome per pending restore, in order.
  std::vector<restore_outcome> finish_group();

  /// Makes every restore so far survive a power cut: each folder a rename
  /// touched is flushed once, or past a few its file system (folder_flushes).
  void flush_restores();

  /// The name a file at `path` is kept under when it is in the way of a
  /// move back: "budget (1).xls" for "budget.xls", or the first of "(2)",
  /// "(3)"... up to "(999)" that is free now, with the start of the name
  /// only when the whole would be too long a name. The one rule for the
  /// question, the preview and the restore: 1 with *kept, or 0 with the
  /// reason in *why (no name is free, or the folder cannot tell).
  int name_to_keep(const std::string& path, std::string* kept, std::string* why);

  /// Whether `from` has been renamed back to `to` already, where the two
  /// are one name spelt two ways (a change of letter case, in a folder that
  /// ignores case): the folder holds it spelt as `to`.
  bool renamed_already(const std::string& from, const std::string& to);

  /// Whether the folder that holds `path` is not there (a share's folder
  /// removed since the scanner acted): nothing can be put back into it. The
  /// reason, for the operator, in *why when it is.
  bool folder_gone(const std::string& path, std::string* why);

  /// Whether `path` is one of the files this tool itself uses in the log's
  /// folder (the current folder): the logs, virus.old, the journal, the new
  /// log, the record (under any of its names), a temporary copy. However the path is spelt: the
  /// folder is compared by identity, the name without regard to ASCII
  /// letter case. A folder that cannot be told apart from the log's counts
  /// as the log's. The reason, for the operator, in *why when it is.
  bool own_file(const std::string& path, std::string* why);

  /// Whether `name` has the shape of this tool's temporary files.
  static bool temporary_shape(const std::string& name);

 private:
  struct staged {
    std::string from, to, temp;
    bool move = true;  // a file in the way is kept aside; a rename back replaces nothing
    std::unique_ptr<disk_file> copy;
    uint64_t volume = folder_flushes::kUnknownVolume;  // the copy's file system
    file_info source;  // the quarantined file as it was copied
    restore_outcome outcome;
    bool later = false;        // its bytes are copied when the group finishes
    bool copy_failed = false;  // they could not be (why in outcome)
  };

  restore_outcome put_back(bool move, const std::string& from, const std::string& to,
                           const file_info& seen, bool grouped,
                           const std::function<void()>& before_copy);
  restore_outcome copy_back(bool move, const std::string& from, const std::string& to,
                            const file_info& seen, bool grouped,
                            const std::function<void()>& before_copy);
  restore_outcome finish_copied(const std::string& from, uint64_t from_volume,
                                const std::string& to, uint64_t to_volume);
  restore_outcome put_in_place(const std::string& what, const std::string& to, uint64_t volume,
                               bool keep, const std::string& from, folder_flushes& flushes,
                               fs_result* how = nullptr);
  int keep_aside(const std::string& path, uint64_t volume, folder_flushes& flushes,
                 std::string* kept, std::string* why);
  int same_bytes(const std::string& a, const std::string& b);
  fs_result rename_unless_known_apart(const std::string& from, const std::string& to,
                                      std::string* why);
  int create_copy(const std::string& to, staged* s);
  int copy_bytes(staged& s, const copy_progress& progress);
  bool still_copied(const std::string& from, const file_info& copied);
  void delete_source(staged& s, restore_outcome* out);
  std::string temporary_name();

  disk& disk_;
  copy_notes* notes_;
  file_copier copier_;
  copy_progress progress_;
  std::mt19937 random_;
  // Folders a rename changed since they were last flushed.
  folder_flushes folders_;
  // Pairs of folders between which a rename failed for want of one file
  // system: later files between them go straight to the copy.
  std::set<std::pair<std::string, std::string>> apart_;
  std::vector<staged> group_;
  uint64_t group_bytes_ = 0;
  uint64_t later_bytes_ = 0;  // of the group's copies still to be made
  worker_pool* pool_ = nullptr;  // copies made at once, from its threads
  std::chrono::steady_clock::time_point group_started_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }
};

#endif
