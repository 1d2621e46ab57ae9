// The file system as the run sees it: a narrow interface, so that the run's
// decisions can be tested against a fake one and the real one on its own.
// file_ops.h has the real one; tests/fake_file_system.h a fake.
#ifndef OM_UNDO_FILE_SYSTEM_H
#define OM_UNDO_FILE_SYSTEM_H

#include <cstddef>
#include <memory>
#include <string>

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

/// Every operation returns 1 on success and 0 on failure, with the reason
/// in *why.
struct file_system {
  virtual ~file_system() = default;

  virtual path_state test_path(const std::string& path, std::string* why) = 0;
  /// Opens a log for reading.
  virtual open_result open_log(const std::string& name, std::unique_ptr<log_file>* file,
                               std::string* why) = 0;
  /// Opens a log for appending, creating it when it is missing.
  virtual int append_log(const std::string& name, std::unique_ptr<log_file>* file,
                         std::string* why) = 0;
  /// Moves a file back, replacing a file in its place; never destroys the
  /// file when both name the same one.
  virtual int move(const std::string& from, const std::string& to, std::string* why) = 0;
  /// Copies a file, replacing the target whole or not at all.
  virtual int copy(const std::string& from, const std::string& to, std::string* why) = 0;
  /// Renames a file, to another folder or volume too; never replaces.
  virtual int rename(const std::string& from, const std::string& to, std::string* why) = 0;
  virtual int remove(const std::string& path, std::string* why) = 0;
  /// Whether the operator or the system asked the run to stop.
  virtual int stop_requested() = 0;
};

#endif
