// The file system as the run sees it: a narrow interface, so that the run's
// decisions can be tested against a fake one and the real one on its own.
// file_ops.h has the real one; tests/fake_file_system.h a fake.
#ifndef OM_UNDO_FILE_SYSTEM_H
#define OM_UNDO_FILE_SYSTEM_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// What is at a path.
enum path_state {
  PATH_MISSING = 0,   // definitely not there: not found, or a folder of it not found
  PATH_FILE = 1,      // a regular file
  PATH_OTHER = 2,     // something else: a folder, a device, a pipe...
  PATH_UNKNOWN = -1,  // could not tell: access denied, unreachable, a link loop...
};

/// A log opened for reading or for appending, as plain bytes.
struct log_file {
  virtual ~log_file() = default;
  /// Reads up to `size` bytes. Returns the count, 0 at the end, -1 on error.
  virtual long read(char* buf, size_t size, std::string* why) = 0;
  /// Writes all of `size` bytes; 1, or 0 on error.
  virtual int write(const char* buf, size_t size, std::string* why) = 0;
  /// Flushes what was written to the disk itself; 1, or 0 on error.
  virtual int sync(std::string* why) = 0;
  /// Closes, reporting a failure of the last writes; 1, or 0 on error.
  virtual int close(std::string* why) = 0;
};

enum open_result {
  OPENED = 1,
  OPEN_NOT_FOUND = 0,  // nothing by that name: the only answer that means "no log"
  OPEN_FAILED = -1,    // something is there but cannot be opened
};

/// How restoring one file ended.
enum restore_result {
  RESTORE_FAILED = 0,    // nothing changed; the reason is in *why
  RESTORED = 1,          // the file is back
  RESTORED_NOT_REMOVED,  // copied back, but the quarantined copy could not be deleted
  RESTORE_PENDING,       // copied, to be finished with its group (finish_group)
};

/// How one restore of a group ended; *kept as move() gives it.
struct group_result {
  restore_result result = RESTORE_FAILED;
  std::string kept, why;
};

enum lock_result {
  RUN_LOCKED,       // this run has the folder
  RUN_BUSY,         // another run is working in it
  RUN_LOCK_FAILED,  // the marker could not be made; the reason is in *why
};

/// Unless said otherwise an operation returns 1 on success and 0 on
/// failure, with the reason in *why.
struct file_system {
  virtual ~file_system() = default;

  virtual path_state test_path(const std::string& path, std::string* why) = 0;
  /// Opens a log for reading.
  virtual open_result open_log(const std::string& name, std::unique_ptr<log_file>* file,
                               std::string* why) = 0;
  /// Opens a log for appending, creating it when it is missing.
  virtual int append_log(const std::string& name, std::unique_ptr<log_file>* file,
                         std::string* why) = 0;
  /// Creates a log to be written anew, or empties it.
  virtual int create_log(const std::string& name, std::unique_ptr<log_file>* file,
                         std::string* why) = 0;
  /// Gives the finished new log `from` the name `to` when nothing has that
  /// name: 1, 0 on failure, -1 when something has it.
  virtual int place_log(const std::string& from, const std::string& to, std::string* why) = 0;
  /// Gives the log `from` the name `to` in one step, replacing what has it,
  /// and makes that survive a power cut: the log's hand-over.
  virtual int hand_over(const std::string& from, const std::string& to, std::string* why) = 0;

  /// Moves a regular file back to `to`. A file in its place is kept under a
  /// new name beside it, given in *kept. Never destroys a file when both
  /// names lead to the same one.
  virtual restore_result move(const std::string& from, const std::string& to, std::string* kept,
                              std::string* why) = 0;
  /// Renames a regular file back, to another folder or volume too; never
  /// replaces anything.
  virtual restore_result rename(const std::string& from, const std::string& to,
                                std::string* why) = 0;
  virtual int remove(const std::string& path, std::string* why) = 0;

  /// Restores under A, finished together: a move or rename back that needs
  /// a copy to another file system is copied and left for its group,
  /// RESTORE_PENDING; `before_copy` is called just before such a copy
  /// starts. Anything else ends as move() or rename() would end it.
  virtual restore_result start_move(const std::string& from, const std::string& to,
                                    std::string* kept, std::string* why,
                                    const std::function<void()>& before_copy) = 0;
  virtual restore_result start_rename(const std::string& from, const std::string& to,
                                      std::string* why,
                                      const std::function<void()>& before_copy) = 0;
  /// Whether the group has as many copies, bytes or time as it should take.
  virtual bool group_full() = 0;
  /// Whether the file at `path` may join a group that has begun: a large
  /// one starts a group of its own, so that its line is on the screen
  /// before its long copy starts, and not held back behind the group's.
  virtual bool joins_group(const std::string& path) = 0;
  /// Finishes the group: makes its copies durable, puts them in place and
  /// deletes the quarantined files, each only once its copy and name are
  /// on the disk. One result per RESTORE_PENDING, in the order they came.
  virtual void finish_group(std::vector<group_result>* results) = 0;
  /// Makes every restore so far survive a power cut: called before the new
  /// log, which no longer names those files, is written.
  virtual void flush_restores() = 0;

  /// Takes the log's folder for this run with a marker file of its own.
  /// *left is what an earlier run that did not finish left in the marker,
  /// empty when there was none.
  virtual lock_result lock_folder(std::string* left, std::string* why) = 0;
  /// Records in the marker what the next run needs to take the entries up
  /// again if this one does not finish; on the disk when this returns.
  virtual int mark_folder(const std::string& text, std::string* why) = 0;
  /// Removes the marker: the run has finished and its files are safe.
  virtual int unlock_folder(std::string* why) = 0;
  /// Whether the operator or the system asked the run to stop.
  virtual int stop_requested() = 0;
};

#endif
