// A file system in memory for the run's tests: files are names with their
// bytes, any operation on a name can be made to fail, and a path can be
// made unreachable.
#ifndef OM_UNDO_TESTS_FAKE_FILE_SYSTEM_H
#define OM_UNDO_TESTS_FAKE_FILE_SYSTEM_H

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "file_system.h"

struct fake_file_system : file_system {
  std::map<std::string, std::string> files;
  std::set<std::string> unreachable;  // test_path cannot tell
  // "operation:name" fails, e.g. "move:hold/a", "copy:action.log",
  // "remove:action.log", "append:action.log", "write:action.log", "open:action.log".
  std::set<std::string> failing;
  int stop = 0;                    // a stop has been requested
  bool stop_after_backup = false;  // one will be, once the log has been copied

  bool fails(const std::string& op, const std::string& name, std::string* why) const {
    if (!failing.count(op + ":" + name)) return false;
    if (why) *why = op + " refused";
    return true;
  }

  struct file : log_file {
    fake_file_system& fs;
    std::string name;
    size_t pos = 0;
    file(fake_file_system& owner, std::string n) : fs(owner), name(std::move(n)) {}
    long read(char* buf, size_t size, std::string*) override {
      const std::string& bytes = fs.files[name];
      const size_t n = std::min(size, bytes.size() - pos);
      std::memcpy(buf, bytes.data() + pos, n);
      pos += n;
      return static_cast<long>(n);
    }
    int write(const char* buf, size_t size, std::string* why) override {
      if (fs.fails("write", name, why)) return 0;
      fs.files[name].append(buf, size);
      return 1;
    }
    int sync(std::string*) override { return 1; }
    int close(std::string*) override { return 1; }
  };

  path_state test_path(const std::string& path, std::string* why) override {
    if (unreachable.count(path)) {
      if (why) *why = "unreachable";
      return PATH_UNKNOWN;
    }
    return files.count(path) ? PATH_FILE : PATH_MISSING;
  }
  open_result open_log(const std::string& name, std::unique_ptr<log_file>* f,
                       std::string* why) override {
    if (fails("open", name, why)) return OPEN_FAILED;
    if (!files.count(name)) return OPEN_NOT_FOUND;
    *f = std::make_unique<file>(*this, name);
    return OPENED;
  }
  int append_log(const std::string& name, std::unique_ptr<log_file>* f,
                 std::string* why) override {
    if (fails("append", name, why)) return 0;
    files[name];
    *f = std::make_unique<file>(*this, name);
    return 1;
  }
  int move(const std::string& from, const std::string& to, std::string* why) override {
    if (fails("move", from, why)) return 0;
    files[to] = files[from];
    files.erase(from);
    return 1;
  }
  int copy(const std::string& from, const std::string& to, std::string* why) override {
    if (fails("copy", from, why)) return 0;
    files[to] = files[from];
    if (stop_after_backup) stop = 1;
    return 1;
  }
  int rename(const std::string& from, const std::string& to, std::string* why) override {
    if (fails("rename", from, why)) return 0;
    if (files.count(to)) {
      if (why) *why = "File exists";
      return 0;
    }
    files[to] = files[from];
    files.erase(from);
    return 1;
  }
  int remove(const std::string& path, std::string* why) override {
    if (fails("remove", path, why)) return 0;
    files.erase(path);
    return 1;
  }
  int stop_requested() override { return stop; }
};

#endif
