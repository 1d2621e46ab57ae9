// Everything om_undo asks of the operating system: the console and the file
// system's primitives. platform_posix.cpp and platform_win32.cpp implement
// it with system calls and nothing more; what the run does with them is
// decided once, above this header (file_ops.cpp, undo_run.cpp).
//
// Paths are 8-bit texts as the logs hold them; callers never pass one that
// holds a NUL byte. POSIX hands the bytes to the system as they are; Windows
// reads them in the ANSI code page and gives the system their long form
// (win32_paths.h), which names the same file at any length. Operations that can fail give the system's description
// of the error in *why.
#ifndef OM_UNDO_PLATFORM_H
#define OM_UNDO_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "console.h"
#include "file_system.h"

/// The real console. The first call puts it into the run's mode, which holds
/// until run_finished() or the end of the process: no echo, no line editing,
/// keys typed ahead kept unseen and read later as they were typed. Its
/// read_key waits for one key press without waiting for Enter; Ctrl+C
/// arrives as 3 and Enter as 13; a cursor, function or Alt key is one key
/// with code 0, and 27 is a lone Esc. It fails at once when no key can be
/// read (the input is not a console) or a stop has been requested. Outside
/// read_key, Ctrl+C is a stop request (below). On a POSIX terminal, Ctrl+Z
/// suspends the run with the terminal's own settings back until it goes on.
console_io& system_console();

/// From here on, a request to stop (SIGTERM, SIGHUP or SIGINT; on Windows a
/// console close, logoff or shutdown, or Ctrl+Break) no longer ends the
/// process: it is noted, and a wait for a key ends at once.
void watch_interruptions();

/// Whether a stop has been requested.
int interrupted();

/// Called once the run's files are safe; a stop request waiting for them
/// (a console closing on Windows) may then end the process. The console gets
/// its own settings back.
void run_finished();

/// The size of the pieces allocate_block gives best: 2 MiB.
constexpr size_t kBlockBytes = size_t{1} << 21;

/// Memory for the run's large tables, `bytes` at a time (a multiple of
/// kBlockBytes): where the system can, backed by huge pages, as touching a
/// fresh small page costs a virtual machine several microseconds each.
/// Throws std::bad_alloc when there is none. free_block gives it back.
void* allocate_block(size_t bytes);
void free_block(void* block, size_t bytes);

/// How a primitive that puts a file somewhere ended.
enum fs_result {
  FS_DONE,          // done
  FS_IN_THE_WAY,    // something already exists at the target
  FS_OTHER_DEVICE,  // the target is on another file system (volume)
  FS_FAILED,        // failed for another reason, given in *why
};

/// The size in bytes of the file at `path`, or 0 when it cannot be told.
uint64_t file_size(const std::string& path);

/// What is at `path`, following symbolic links.
path_state stat_path(const std::string& path, std::string* why);

/// Renames `from` to `to` only when nothing is at `to`, not even another
/// name of `from` itself, atomically where the system can.
fs_result rename_no_replace(const std::string& from, const std::string& to, std::string* why);

/// Renames `from` to `to` in one step, replacing what is at `to`.
fs_result rename_replace(const std::string& from, const std::string& to, std::string* why);

/// Creates the new file `to` (FS_IN_THE_WAY when the name is taken) with the
/// bytes, permissions and modification time of `from`, flushed to the disk.
/// A copy that fails removes what it created.
fs_result copy_to_new(const std::string& from, const std::string& to, std::string* why);

/// A copy made for a group of restores (file_ops.h): written, its writeback
/// started, not yet flushed. It stays open until close_copy.
struct pending_copy {
  intptr_t handle = -1;  // the open copy, where the system flushes by handle
  uint64_t volume = 0;   // the file system that holds it
  uint64_t size = 0;     // its bytes
};

/// As copy_to_new, but the copy is only handed to the disk, not flushed:
/// flush_volume or flush_copy make it durable. A copy that fails removes
/// what it created.
fs_result copy_to_new_unflushed(const std::string& from, const std::string& to,
                                pending_copy* copy, std::string* why);

/// Flushes everything written to the file system that holds `copy`, in one
/// call: 1; 0 when it reported an error (which may be any file's there); -1
/// where the system has no such call.
int flush_volume(const pending_copy& copy, std::string* why);

/// Flushes the one copy, whose name is `path`, to the disk: 1, or 0 with
/// the reason.
int flush_copy(const pending_copy& copy, const std::string& path, std::string* why);

/// Closes the copy; its name stays.
void close_copy(pending_copy* copy);

/// Sets *same to whether both names lead to one file. Fails when `from`
/// cannot be inspected; a `to` that cannot is not the same file.
int same_file(const std::string& from, const std::string& to, bool* same, std::string* why);

/// Deletes the file; 1, or 0 with the reason.
int delete_file(const std::string& path, std::string* why);

/// The path of `name` in the folder that holds `path`.
std::string beside(const std::string& path, const std::string& name);

/// Makes a rename into the folder that holds `path` survive a power cut.
void sync_folder_of(const std::string& path);

/// A file opened as plain bytes: no line end translation of any kind.
class os_file : public log_file {
 public:
  os_file() = default;
  os_file(const os_file&) = delete;
  os_file& operator=(const os_file&) = delete;
  ~os_file() override;  // closes without reporting; call close() to learn of errors

  // A log is always a regular file, never reached through a symbolic link.
  open_result open_read(const std::string& path, std::string* why);
  /// Opens for appending, creating the file when it is missing.
  int open_append(const std::string& path, std::string* why);
  /// Creates the file, or empties it when it is there.
  int create(const std::string& path, std::string* why);
  long read(char* buf, size_t size, std::string* why) override;
  int write(const char* buf, size_t size, std::string* why) override;
  int sync(std::string* why) override;
  int close(std::string* why) override;

 private:
  intptr_t handle_ = -1;
  uint64_t unhanded_ = 0;  // bytes written since the disk was last asked to write
};

/// The file that says a run is working in a folder: held locked while the
/// run lives, so that a second run keeps out, and left behind by a run that
/// did not finish, so that the next one knows.
class run_marker {
 public:
  run_marker() = default;
  run_marker(const run_marker&) = delete;
  run_marker& operator=(const run_marker&) = delete;
  ~run_marker();  // unlocks and leaves the file

  enum result { HELD, BUSY, FAILED };
  /// Creates or opens the marker and locks it. *left holds what an earlier
  /// run left in it (empty for a new marker). BUSY when another run holds it.
  result acquire(const std::string& path, std::string* left, std::string* why);
  /// Replaces what the marker says, on the disk when this returns.
  int write(const std::string& text, std::string* why);
  /// Deletes the marker and unlocks it.
  int remove(std::string* why);
  /// Adds a line after what the marker says, without waiting for the disk:
  /// a next run finds it after this one was killed, though not always after
  /// a power cut.
  void note(const std::string& line);
  /// Drops the lines note() added.
  void forget_notes();

 private:
  intptr_t handle_ = -1;
  std::string path_;
  uint64_t said_ = 0;  // the size of what write() said
  uint64_t end_ = 0;   // the size with the notes
  bool unsynced_name_ = false;  // made by this run, its name not yet flushed
};

#endif
