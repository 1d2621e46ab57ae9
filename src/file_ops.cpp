#include "file_ops.h"

#include <random>

#include "platform.h"

namespace {

const char kSameFile[] = "the source and the target are the same file";

// A path with a NUL inside cannot be handed to the system as it stands;
// cutting it there would name another file.
bool usable(const std::string& path, std::string* why) {
  if (path.find('\0') == std::string::npos) return true;
  if (why) *why = "the name holds a NUL byte";
  return false;
}

// A name beside `to` for a copy in progress, recognisable as this tool's.
std::string temporary_name_beside(const std::string& to) {
  static std::mt19937 random{std::random_device{}()};
  return to + ".om_undo-" + std::to_string(random() % 1000000);
}

// Copies `from` into a new temporary file beside `to`, named in *temp.
int copy_beside(const std::string& from, const std::string& to, std::string* temp,
                std::string* why) {
  for (int tries = 0; tries < 100; ++tries) {
    *temp = temporary_name_beside(to);
    const fs_result r = copy_to_new(from, *temp, why);
    if (r == FS_DONE) return 1;
    if (r != FS_IN_THE_WAY) return 0;
  }
  if (why) *why = "no free temporary name beside the target";
  return 0;
}

int same_file_refused(const std::string& from, const std::string& to, std::string* why) {
  bool same = false;
  if (!same_file(from, to, &same, why)) return 1;
  if (same && why) *why = kSameFile;
  return same;
}

// Puts a copy of `from` at `to`, replacing what is there (replace) or only
// when nothing is (!replace). Either way the target is whole or untouched.
int copy_into_place(const std::string& from, const std::string& to, bool replace,
                    std::string* why) {
  std::string temp;
  if (!copy_beside(from, to, &temp, why)) return 0;
  const fs_result r = replace ? rename_replace(temp, to, why) : rename_no_replace(temp, to, why);
  if (r == FS_DONE) {
    sync_folder_of(to);
    return 1;
  }
  delete_file(temp, nullptr);
  return 0;
}

}  // namespace

int copy_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable(from, why) || !usable(to, why)) return 0;
  // Replacing a file by itself would destroy it.
  if (same_file_refused(from, to, why)) return 0;
  return copy_into_place(from, to, true, why);
}

int move_back(const std::string& from, const std::string& to, std::string* why) {
  if (!usable(from, why) || !usable(to, why)) return 0;
  // Nothing in the way, the usual case: one rename that cannot replace
  // anything. Only when the target is known to be absent: some file systems
  // let a rename without replacement onto another name of the same file (or
  // onto the same name) succeed, which would drop the entry with nothing
  // moved.
  bool other_device = false;
  if (stat_path(to, nullptr) == PATH_MISSING) {
    const fs_result r = rename_no_replace(from, to, why);
    if (r == FS_DONE) return 1;
    if (r == FS_FAILED) return 0;
    other_device = r == FS_OTHER_DEVICE;
  }
  if (!other_device) {
    // Moving a file onto another name of itself would delete it.
    if (same_file_refused(from, to, why)) return 0;
    // One file system: one rename, atomic, replacing the file in the way.
    const fs_result r = rename_replace(from, to, why);
    if (r == FS_DONE) return 1;
    if (r != FS_OTHER_DEVICE) return 0;
  }
  if (!copy_file(from, to, why)) return 0;
  return delete_file(from, why);
}

int rename_back(const std::string& from, const std::string& to, std::string* why) {
  if (!usable(from, why) || !usable(to, why)) return 0;
  const fs_result r = rename_no_replace(from, to, why);
  if (r == FS_DONE) return 1;
  if (r != FS_OTHER_DEVICE) return 0;
  // The old name lies on another file system: a copy that never replaces
  // anything, then the renamed file goes.
  if (!copy_into_place(from, to, false, why)) return 0;
  return delete_file(from, why);
}

namespace {

class system_fs : public file_system {
 public:
  path_state test_path(const std::string& path, std::string* why) override {
    if (!usable(path, why)) return PATH_UNKNOWN;
    return stat_path(path, why);
  }
  open_result open_log(const std::string& name, std::unique_ptr<log_file>* file,
                       std::string* why) override {
    auto f = std::make_unique<os_file>();
    const open_result r = f->open_read(name, why);
    if (r == OPENED) *file = std::move(f);
    return r;
  }
  int append_log(const std::string& name, std::unique_ptr<log_file>* file,
                 std::string* why) override {
    auto f = std::make_unique<os_file>();
    if (!f->open_append(name, why)) return 0;
    *file = std::move(f);
    return 1;
  }
  int move(const std::string& from, const std::string& to, std::string* why) override {
    return move_back(from, to, why);
  }
  int copy(const std::string& from, const std::string& to, std::string* why) override {
    return copy_file(from, to, why);
  }
  int rename(const std::string& from, const std::string& to, std::string* why) override {
    return rename_back(from, to, why);
  }
  int remove(const std::string& path, std::string* why) override {
    if (!usable(path, why)) return 0;
    return delete_file(path, why);
  }
  int stop_requested() override { return interrupted(); }
};

}  // namespace

file_system& system_file_system() {
  static system_fs fs;
  return fs;
}
