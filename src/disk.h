// The file system as om_undo asks it: a dozen primitives that each ask the
// system one thing and decide nothing. What the run makes of their answers
// (the MISSING rule, keeping a file in the way, groups of copies, the
// journal) is written once, above this header, for every system
// (restorer.h, journal.h). platform_posix.cpp and platform_win32.cpp
// implement it with system calls; tests/memory_disk.h in memory.
//
// Paths are 8-bit texts as the logs hold them. Callers never pass one that
// holds a NUL byte. POSIX hands the bytes to the system as they are; Windows
// reads them in the ANSI code page and gives the system their long form
// (win32_paths.h). A call that fails gives the system's description of the
// error in *why (why may be null).
#ifndef OM_UNDO_DISK_H
#define OM_UNDO_DISK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// What is at a path, as the run sees it.
enum path_state {
  PATH_MISSING = 0,   // definitely not there: not found while its folder is there
  PATH_FILE = 1,      // a regular file
  PATH_OTHER = 2,     // something else: a folder, a device, a pipe, a link...
  PATH_UNKNOWN = -1,  // could not tell: access denied, unreachable, a folder gone...
};

/// How a primitive ended.
enum fs_result {
  FS_DONE,          // done
  FS_NOT_FOUND,     // nothing by that name, or a folder on its way is not there
  FS_IN_THE_WAY,    // something already has the target's name (or the lock is held)
  FS_OTHER_DEVICE,  // the target is on another file system (volume)
  FS_FAILED,        // failed for another reason, given in *why
};

/// Which file a name leads to: device and inode, or the volume serial
/// number and file index on Windows.
struct file_id {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const file_id& o) const { return volume == o.volume && index == o.index; }
  bool operator!=(const file_id& o) const { return !(*this == o); }
};

/// What the run needs to know of a file.
struct file_info {
  enum kind_t { REGULAR, FOLDER, LINK, OTHER } kind = OTHER;
  file_id id;
  uint64_t size = 0;
  int64_t mtime = 0;   // modification time, in the system's own finest unit
  uint32_t links = 1;  // names the file has
  // Owned by the user running the tool or by the superuser; always true
  // where the system has no owners the tool can compare.
  bool owner_trusted = true;
};

/// An open file. Reads and writes go on from where the last ended; a file
/// opened for appending writes at its end.
struct disk_file {
  virtual ~disk_file() = default;
  /// Reads up to `size` bytes. Returns the count, 0 at the end, -1 on error.
  virtual long read(char* buf, size_t size, std::string* why) = 0;
  /// Writes all of `size` bytes; 1, or 0 on error.
  virtual int write(const char* buf, size_t size, std::string* why) = 0;
  /// Flushes what was written to the disk itself; 1, or 0 on error.
  virtual int sync(std::string* why) = 0;
  /// What the open file is (never follows a name again).
  virtual int info(file_info* out, std::string* why) = 0;
  /// Cuts the file to `size` bytes; the next write goes there.
  virtual int truncate(uint64_t size, std::string* why) = 0;
  /// Flushes every file written on the file system that holds this one, in
  /// one call: 1; 0 when it reported an error (which may be any file's
  /// there); -1 where the system has no such call.
  virtual int sync_volume(std::string* why) = 0;
  /// Deletes the file's name while it is still open (and, for the marker,
  /// still locked), so that no other run can open it in between.
  virtual int remove(std::string* why) = 0;
  /// Closes, reporting a failure of the last writes; 1, or 0 on error.
  virtual int close(std::string* why) = 0;
};
using log_file = disk_file;

/// How far a copy is: called with 0 bytes copied before the first byte,
/// then after each piece, with the size of the file being copied.
using copy_progress = std::function<void(uint64_t copied, uint64_t size)>;

struct disk {
  virtual ~disk() = default;

  /// What is at `path`: a link itself unless `follow` is set. FS_DONE with
  /// *info, FS_NOT_FOUND, or FS_FAILED (could not tell).
  virtual fs_result stat(const std::string& path, bool follow, file_info* info,
                         std::string* why) = 0;
  /// Whether `a` and `b` are one name spelt in two letter cases: both lead
  /// to the one entry of a folder that ignores case (FAT, NTFS as Windows
  /// names it). 1, 0 (two names, the same spelling, or either not there),
  /// or -1 when the folder cannot be read (the reason in *why). The file
  /// numbers stat gives cannot tell this: a FUSE file system may number
  /// each spelling apart, while two names of one file (hard links) share
  /// a number.
  virtual int one_name(const std::string& a, const std::string& b, std::string* why) = 0;
  /// Renames `from` to `to` only when nothing is at `to`, not even another
  /// name of `from` itself (its own name in another letter case is no
  /// other name: see one_name), atomically where the system can.
  virtual fs_result rename_no_replace(const std::string& from, const std::string& to,
                                      std::string* why) = 0;
  /// Renames `from` to `to` in one step, replacing what is at `to`.
  virtual fs_result rename_replace(const std::string& from, const std::string& to,
                                   std::string* why) = 0;
  /// Creates the new empty file `path` (never through a link), open for
  /// writing and readable by its owner only: FS_IN_THE_WAY when the name is
  /// taken.
  virtual fs_result create_exclusive(const std::string& path, std::unique_ptr<disk_file>* file,
                                     std::string* why) = 0;
  /// Copies the regular file `from` (never through a link, never a pipe or
  /// a device) into the new file `to` that create_exclusive made: its bytes,
  /// then as much of its owner, group, permissions and times as the target
  /// file system keeps (the setuid and setgid bits only with the owner).
  /// The disk is asked to start writing; nothing is flushed. *source is the
  /// file copied as it was opened. `progress`, when given, hears how far
  /// the copy is.
  virtual int copy_into(const std::string& from, disk_file& to, file_info* source,
                        std::string* why, const copy_progress& progress = {}) = 0;
  /// Gives the open file `to` the owner, group and permissions of the file
  /// `from` (looked at itself, never through a link), as much of them as
  /// `to`'s file system keeps and this user may give (the setuid and setgid
  /// bits only with the owner); on Windows its attributes (read-only,
  /// hidden, system, archive) and its access list, and its owner and group
  /// where the system lets this user set them. Bytes and times stay as they
  /// are. FS_DONE, FS_NOT_FOUND when nothing is at `from`, or FS_FAILED
  /// (`from` is not a regular file, or a change failed for another reason
  /// than the file system or the user's rights).
  virtual fs_result take_attributes(const std::string& from, disk_file& to,
                                    std::string* why) = 0;
  /// Makes the renames into the folder that holds `path` survive a power
  /// cut. A file system without such a flush counts as done.
  virtual int sync_folder_of(const std::string& path, std::string* why) = 0;
  /// Makes the renames into every folder of the file system that holds
  /// `path` survive a power cut, in one call (it may flush more than the
  /// names: everything written there). Where each rename is on the disk
  /// once it is done, there is nothing to flush: done.
  virtual int sync_file_system_of(const std::string& path, std::string* why) = 0;
  /// Whether a flush of a whole file system (sync_file_system_of,
  /// disk_file::sync_volume) reaches the disk that keeps the files of the
  /// file system that holds the folder of `path`: 1; 0 where it is not
  /// passed on to where they are kept (a FUSE file system, a network file
  /// system), or where there is no such flush, so that each file and folder
  /// there must be flushed on its own; -1 when it cannot be told (the
  /// reason in *why).
  virtual int takes_file_system_flush(const std::string& path, std::string* why) = 0;
  /// Deletes the file `path` (a link itself, never what it leads to).
  virtual int remove(const std::string& path, std::string* why) = 0;

  /// Opens a log for reading: a regular file of its own, never through a
  /// link, never a pipe or a device.
  virtual fs_result open_read(const std::string& path, std::unique_ptr<disk_file>* file,
                              std::string* why) = 0;
  /// Opens a log for appending, as open_read does; FS_NOT_FOUND when there
  /// is none.
  virtual fs_result open_append(const std::string& path, std::unique_ptr<disk_file>* file,
                                std::string* why) = 0;
  /// Opens `path` for reading and writing, creating it (read and written
  /// by its owner only) when it is missing, never through a link, and
  /// locks it for this process: FS_IN_THE_WAY when another process holds
  /// the lock. *created says whether it is new.
  virtual fs_result lock(const std::string& path, std::unique_ptr<disk_file>* file,
                         bool* created, std::string* why) = 0;

  /// Whether the operator or the system asked the run to stop.
  virtual bool stop_requested() = 0;
  /// Waits `milliseconds` (for another program to finish a write).
  virtual void pause(unsigned milliseconds) = 0;
};

/// The path of `name` in the folder that holds `path` (`name` empty: the
/// folder itself, with its separator).
std::string beside(const std::string& path, const std::string& name);

/// The folder that holds `path`, as a path of its own ("." for a bare name).
std::string folder_of(const std::string& path);

#endif
