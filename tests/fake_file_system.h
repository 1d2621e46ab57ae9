// A file system in memory for the run's tests: files are names with their
// bytes, any operation on a name can be made to fail, a path can be made
// unreachable, and the scanner can add lines to its log during the pass.
#ifndef OM_UNDO_TESTS_FAKE_FILE_SYSTEM_H
#define OM_UNDO_TESTS_FAKE_FILE_SYSTEM_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "file_system.h"

struct fake_file_system : file_system {
  static constexpr const char* kMarker = "OM_UNDO.RUN";

  std::map<std::string, std::string> files;
  std::set<std::string> unreachable;  // test_path cannot tell
  // "operation:name" fails, e.g. "move:hold/a", "hand_over:action.log",
  // "create:OM_UNDO.NEW", "write:OM_UNDO.NEW", "open:action.log"; and
  // "delete-after-copy:hold/a" makes a move copy but fail to delete;
  // "lock:OM_UNDO.RUN" makes another run hold the folder; "bad_alloc:hold/a"
  // makes memory run out when that path is looked at.
  std::set<std::string> failing;
  int stop = 0;                    // a stop has been requested
  bool stop_after_backup = false;  // one will be, once the log has been handed over
  bool stop_on_restore = false;    // one will be, while a file is restored
  std::string scanner_adds;        // appended to action.log when the pass starts
  int flushed = 0;                 // flush_restores calls

  // Restores under A from paths that begin with `far` need a copy, and
  // wait for their group: at most `group_size` of them. "copy:NAME" makes
  // the copy fail at once, "flush:NAME" the group's flush for that one.
  std::string far = "far/";
  size_t group_size = 64;
  std::string stop_on_copy;           // a stop is requested as this one is copied
  std::function<void()> on_copy;      // called as a grouped copy starts
  std::vector<size_t> groups;         // the size of each group finished
  struct staged {
    std::string from, to, kept;
    bool move;
  };
  std::vector<staged> group;

  bool fails(const std::string& op, const std::string& name, std::string* why) const {
    if (!failing.count(op + ":" + name)) return false;
    if (why) *why = op + " refused";
    return true;
  }

  // Reads what the file held when it was opened; writes go to the name.
  struct file : log_file {
    fake_file_system& fs;
    std::string name, bytes;
    size_t pos = 0;
    file(fake_file_system& owner, std::string n)
        : fs(owner), name(std::move(n)), bytes(owner.files[name]) {}
    long read(char* buf, size_t size, std::string*) override {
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
    if (!scanner_adds.empty() && path != "action.log" && path != "virus.id") {
      files["action.log"] += scanner_adds;
      scanner_adds.clear();
    }
    if (fails("bad_alloc", path, why)) throw std::bad_alloc();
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
    *f = std::make_unique<file>(*this, name);
    return 1;
  }
  int create_log(const std::string& name, std::unique_ptr<log_file>* f,
                 std::string* why) override {
    if (fails("create", name, why)) return 0;
    files[name].clear();
    *f = std::make_unique<file>(*this, name);
    return 1;
  }
  int place_log(const std::string& from, const std::string& to, std::string* why) override {
    if (fails("place", to, why)) return 0;
    if (files.count(to)) return -1;
    files[to] = files[from];
    files.erase(from);
    return 1;
  }
  int hand_over(const std::string& from, const std::string& to, std::string* why) override {
    if (fails("hand_over", from, why)) return 0;
    files[to] = files[from];
    files.erase(from);
    if (stop_after_backup) stop = 1;
    return 1;
  }
  restore_result move(const std::string& from, const std::string& to, std::string* kept,
                      std::string* why) override {
    kept->clear();
    if (stop_on_restore) stop = 1;
    if (fails("move", from, why)) return RESTORE_FAILED;
    if (files.count(to)) {
      *kept = to + ".~1";
      files[*kept] = files[to];
    }
    files[to] = files[from];
    if (fails("delete-after-copy", from, why)) return RESTORED_NOT_REMOVED;
    files.erase(from);
    return RESTORED;
  }
  restore_result rename(const std::string& from, const std::string& to,
                        std::string* why) override {
    if (fails("rename", from, why)) return RESTORE_FAILED;
    if (files.count(to)) {
      if (why) *why = "File exists";
      return RESTORE_FAILED;
    }
    files[to] = files[from];
    files.erase(from);
    return RESTORED;
  }
  int remove(const std::string& path, std::string* why) override {
    if (fails("remove", path, why)) return 0;
    files.erase(path);
    return 1;
  }
  void flush_restores() override { ++flushed; }

  restore_result start(const std::string& from, const std::string& to, std::string* kept,
                       std::string* why, const std::function<void()>& before_copy, bool move) {
    if (from.compare(0, far.size(), far) != 0)
      return move ? this->move(from, to, kept, why) : rename(from, to, why);
    if (!move && files.count(to)) {
      if (why) *why = "File exists";
      return RESTORE_FAILED;
    }
    before_copy();
    if (on_copy) on_copy();
    if (from == stop_on_copy) stop = 1;
    if (fails("copy", from, why)) return RESTORE_FAILED;
    if (move && files.count(to)) {
      *kept = to + ".~1";
      files[*kept] = files[to];
      files.erase(to);
    }
    group.push_back({from, to, move ? *kept : "", move});
    return RESTORE_PENDING;
  }
  restore_result start_move(const std::string& from, const std::string& to, std::string* kept,
                            std::string* why, const std::function<void()>& before_copy) override {
    kept->clear();
    return start(from, to, kept, why, before_copy, true);
  }
  restore_result start_rename(const std::string& from, const std::string& to, std::string* why,
                              const std::function<void()>& before_copy) override {
    std::string kept;
    return start(from, to, &kept, why, before_copy, false);
  }
  bool group_full() override { return group.size() >= group_size; }
  std::set<std::string> large;  // files too large to join a group that has begun
  bool joins_group(const std::string& path) override { return !large.count(path); }
  void finish_group(std::vector<group_result>* results) override {
    results->clear();
    for (const staged& s : group) {
      group_result r;
      r.kept = s.kept;
      if (fails("flush", s.from, &r.why)) {
        if (!s.kept.empty()) {
          files[s.to] = files[s.kept];
          files.erase(s.kept);
          r.kept.clear();
        }
      } else {
        files[s.to] = files[s.from];
        r.result = fails("delete-after-copy", s.from, &r.why) ? RESTORED_NOT_REMOVED : RESTORED;
        if (r.result == RESTORED) files.erase(s.from);
      }
      results->push_back(r);
    }
    groups.push_back(group.size());
    group.clear();
  }
  lock_result lock_folder(std::string* left, std::string* why) override {
    if (fails("lock", kMarker, why)) return RUN_BUSY;
    *left = files[kMarker];
    return RUN_LOCKED;
  }
  int mark_folder(const std::string& text, std::string* why) override {
    if (fails("mark", kMarker, why)) return 0;
    files[kMarker] = text;
    return 1;
  }
  int unlock_folder(std::string*) override {
    files.erase(kMarker);
    return 1;
  }
  int stop_requested() override { return stop; }
};

#endif
