// Everything om_undo asks of the operating system: the console and the file
// system. platform_posix.cpp and platform_win32.cpp implement it; nothing
// above this header knows which one it runs on.
//
// Paths are 8-bit texts used exactly as given. Every operation that can fail
// returns 1 on success and 0 on failure, with the system's description of
// the error in *why.
#ifndef OM_UNDO_PLATFORM_H
#define OM_UNDO_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"

/// Waits for one key press at the console, without echo and without waiting
/// for Enter; Ctrl+C arrives as 3 and Enter as 13. Returns 1 with the key's
/// character code in *key (0 for a cursor, function or Alt key; 27 for a lone
/// Esc), or 0 at once when no key can be read (the input is not a console).
/// The console's own settings are back in force when it returns.
int read_key(int* key);

/// Writes text to the console; it is there when this returns. A console
/// that has gone away is passed over silently.
void console_write(std::string_view text);

/// From here on, a request to stop (SIGTERM, SIGHUP or SIGINT; on Windows a
/// console close, logoff or shutdown, or Ctrl+Break) no longer ends the
/// process: it is noted, and a wait in read_key ends at once with 0.
void watch_interruptions();

/// Whether a stop has been requested.
int interrupted();

/// Called once the run's files are safe; a stop request waiting for them
/// (a console closing on Windows) may then end the process.
void run_finished();

/// The real console as a console_io.
console_io& system_console();

enum path_state {
  PATH_MISSING = 0,   // definitely not there: not found, or a folder of it not found
  PATH_FOUND = 1,     // a file or folder is there
  PATH_UNKNOWN = -1,  // could not tell: access denied, unreachable, a link loop...
};

/// Whether anything (file or folder) is at `path`.
path_state test_path(const std::string& path, std::string* why);

/// Copies the file `from` to `to`, replacing a file already there, with the
/// source's permissions and modification time. The copy is made beside the
/// target, flushed to the disk and only then put in the target's place, so
/// a copy that fails leaves the target as it was. Fails, leaving both
/// alone, when the two name the same file.
int copy_file(const std::string& from, const std::string& to, std::string* why);

/// Moves `from` to `to`, replacing a file already there: one rename on the
/// same file system (volume), otherwise copy_file and delete. Fails, leaving
/// both alone, when the two name the same file.
int move_file(const std::string& from, const std::string& to, std::string* why);

/// Deletes the file.
int delete_file(const std::string& path, std::string* why);

/// Renames or moves `from` to `to`; fails when anything exists at `to`.
int rename_file(const std::string& from, const std::string& to, std::string* why);

/// A file opened as plain bytes: no line end translation of any kind.
class os_file {
 public:
  os_file() = default;
  os_file(const os_file&) = delete;
  os_file& operator=(const os_file&) = delete;
  ~os_file();  // closes without reporting; call close() to learn of errors

  int open_read(const std::string& path, std::string* why);
  /// Opens for appending, creating the file when it is missing.
  int open_append(const std::string& path, std::string* why);
  /// Reads up to `size` bytes. Returns the count, 0 at the end, -1 on error.
  long read(char* buf, size_t size, std::string* why);
  /// Writes all of `size` bytes.
  int write(const char* buf, size_t size, std::string* why);
  /// Flushes what was written to the disk itself.
  int sync(std::string* why);
  int close(std::string* why);
  bool is_open() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
};

#endif
