// The file system as om_undo asks it: primitives that each ask the system
// one thing, in one call where the system has it, and decide nothing. What
// the run makes of their answers is written once, above this header, for
// every system: how a rename that must not replace anything gets done where
// a file system has no call for it, and a copy's bytes moved the fastest way
// the system allows (file_mover.h); the MISSING rule, keeping a file in the
// way, groups of copies (restorer.h); the journal (journal.h).
// platform_posix.cpp and platform_win32.cpp implement it with system calls;
// tests/memory_disk.h in memory.
//
// Paths are 8-bit texts as the logs hold them. Callers never pass one that
// holds a NUL byte. POSIX hands the bytes to the system as they are; Windows
// reads them in the ANSI code page and gives the system their long form
// (win32_paths.h). A call that fails gives the system's description of the
// error in *why (why may be null).
//
// No call follows a link on the way to a path that someone else could have
// put there. A link on the way (a folder of the path that is a symbolic
// link; on Windows a junction, a symbolic link or a mount point; and the
// last name itself where a call follows it) is followed only when it and
// the folder that holds it belong to the user running the tool or to the
// system's own (root; on Windows the Administrators group or SYSTEM), and,
// on POSIX, no one else may write to that folder unless its sticky bit
// keeps them from renaming what is not theirs. Anyone else could have made
// that link, or moved one there, to send a run with more rights than their
// own wherever it points: a user's file into a folder of root's under the
// name of root's file, or root's file out into the user's folder. Such a
// call fails with FS_UNTRUSTED_WAY and names the link in *why. The folders
// are taken one by one as the call goes, so that a link put in a folder's
// place after a look is not followed by the call that comes next (on
// Windows the check comes just before the call).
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
  FS_DONE,           // done
  FS_NOT_FOUND,      // nothing by that name, or a folder on its way is not there
  FS_IN_THE_WAY,     // something already has the target's name (or the lock is held)
  FS_OTHER_DEVICE,   // the target is on another file system (volume)
  FS_UNSUPPORTED,    // the system or the file system has no such call (or not for this file)
  FS_FAILED,         // failed for another reason, given in *why
  FS_UNTRUSTED_WAY,  // a link on the way that someone else could have put there is not
                     // followed (see above); *why names it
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
  // Owned by the user running the tool or by the superuser (on Windows the
  // user, the Administrators group or SYSTEM); false where the owner cannot
  // be read, and always true where the file system keeps no owners (FAT).
  bool owner_trusted = true;
  // Its read-only attribute, which keeps it from being deleted (Windows);
  // never set where the system has no such attribute.
  bool read_only = false;
};

/// The ways a system may copy bytes from one open file to another without
/// passing them through the run.
enum copy_way {
  COPY_BY_FILE_SYSTEM,  // the file systems copy them, sharing blocks where they can
                        // (Linux: copy_file_range)
  COPY_BY_KERNEL,       // the kernel moves them from page to page (Linux: sendfile)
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
  /// Copies up to `max` bytes from where this file is read on to where `to`
  /// is written, the system moving them `way`. The count copied, 0 at the
  /// end of this file, or -1 with *how: FS_OTHER_DEVICE where the system
  /// does not copy this way between these two file systems (nor will for
  /// other files between them), FS_UNSUPPORTED where it does not here
  /// (which may be this file's own doing, or `to` is no file of this
  /// system's), or FS_FAILED with the reason in *why.
  virtual long copy_to(disk_file& to, size_t max, copy_way way, fs_result* how,
                       std::string* why) = 0;
  /// Asks the disk to start writing what has been written to the file,
  /// without waiting for it; where the system cannot be asked, nothing.
  virtual void start_writing() = 0;
  /// Gives the file the read-only attribute (`on`) or takes it away, its
  /// other attributes as they are; 1, or 0 on error. Where the system has
  /// no such attribute, nothing is done: 1.
  virtual int set_read_only(bool on, std::string* why) = 0;
  /// Flushes every file written on the file system that holds this one, in
  /// one call: 1; 0 when it reported an error (which may be any file's
  /// there); -1 where the system has no such call.
  virtual int sync_volume(std::string* why) = 0;
  /// Deletes the file's name while it is still open (and, for the marker,
  /// still locked), so that no other run can open it in between. A file
  /// opened without the right to delete it (Windows) is refused.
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
  /// The name that the entry `path` leads to has in its folder: in a folder
  /// that ignores case, the spelling it was given, however `path` spells
  /// it. FS_DONE with *name (the last name alone), FS_NOT_FOUND, or
  /// FS_FAILED (the folder cannot be read).
  virtual fs_result stored_name(const std::string& path, std::string* name,
                                std::string* why) = 0;
  /// Renames `from` to `to` in one call that refuses to replace anything at
  /// `to`, not even another name of `from` itself or its own name in
  /// another letter case: FS_IN_THE_WAY then. FS_UNSUPPORTED where the
  /// system or the file system has no such call.
  virtual fs_result rename_no_replace(const std::string& from, const std::string& to,
                                      std::string* why) = 0;
  /// Renames `from` to `to` in one call, replacing what is at `to`.
  virtual fs_result rename_replace(const std::string& from, const std::string& to,
                                   std::string* why) = 0;
  /// Gives the file `from` the second name `to` (a hard link), never
  /// replacing anything: FS_IN_THE_WAY when the name is taken,
  /// FS_UNSUPPORTED where the file system makes no hard links (or none of
  /// this file).
  virtual fs_result link(const std::string& from, const std::string& to, std::string* why) = 0;
  /// Gives the entry `from` the spelling `to` of its own name (one_name
  /// says they are one) in one call. FS_UNSUPPORTED where no call of the
  /// system does that (Linux: the kernel's FAT takes such a rename for one
  /// with nothing to do, and fusefat for a replacement, which frees the
  /// file's clusters while its entry lives on).
  virtual fs_result respell(const std::string& from, const std::string& to,
                            std::string* why) = 0;
  /// Creates the new empty file `path` (never through a link), open for
  /// writing and readable by its owner only: FS_IN_THE_WAY when the name is
  /// taken.
  virtual fs_result create_exclusive(const std::string& path, std::unique_ptr<disk_file>* file,
                                     std::string* why) = 0;
  /// Opens the regular file `path` for a copy to be read from it: never
  /// through a link, never a pipe or a device, never a wait. On Windows
  /// others may go on reading it but not writing it while it is open. Its
  /// info may be what the file was as it was opened.
  virtual fs_result open_to_copy(const std::string& path, std::unique_ptr<disk_file>* file,
                                 std::string* why) = 0;
  /// Gives the open file `to`, a copy of the open file `from`, as much of
  /// `from`'s owner, group, permissions and times as `to`'s file system
  /// keeps (the setuid and setgid bits only with the owner); on Windows its
  /// times and attributes. Bytes stay as they are. 1, or 0 on error.
  virtual int copy_attributes(disk_file& from, disk_file& to, std::string* why) = 0;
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
  /// Deletes the file `path` (a link itself, never what it leads to). Some
  /// file systems say it is done and keep the file (file_mover.h checks).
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
  /// Whether another process holds the lock lock() takes on `path`, told
  /// without making or changing anything: FS_IN_THE_WAY when one does,
  /// FS_DONE when none does, FS_NOT_FOUND when there is no such file. Where
  /// the system can only tell by trying, a lock that lets lock() fail is
  /// taken for an instant.
  virtual fs_result held(const std::string& path, std::string* why) = 0;

  /// Whether an open file of this disk may be written from another thread
  /// while the run goes on with other calls: the record's lines then keep
  /// their deadline while a call hangs (record.h). Not where the disk
  /// itself is one of the run's objects (the disk in memory of the tests).
  virtual bool writes_from_any_thread() { return false; }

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
