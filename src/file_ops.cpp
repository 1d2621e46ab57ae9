#include "file_ops.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform.h"

namespace {

const char kSameFile[] = "the source and the target are the same file";
const char kMarkerName[] = "OM_UNDO.RUN";

// A path with a NUL inside cannot be handed to the system as it stands;
// cutting it there would name another file.
bool usable(const std::string& path, std::string* why) {
  if (path.find('\0') == std::string::npos) return true;
  if (why) *why = "the name holds a NUL byte";
  return false;
}

// Folders a rename changed since they were last flushed, each with a path
// inside it.
std::map<std::string, std::string>& renamed_into() {
  static std::map<std::string, std::string> folders;
  return folders;
}

void note_folder_of(const std::string& path) {
  std::string folder = beside(path, "");
  renamed_into().try_emplace(std::move(folder), path);
}

void note_rename(const std::string& from, const std::string& to) {
  note_folder_of(from);
  note_folder_of(to);
}

// Pairs of folders between which a rename has failed for want of one file
// system: later files between them go straight to the copy.
std::set<std::pair<std::string, std::string>>& copy_between() {
  static std::set<std::pair<std::string, std::string>> pairs;
  return pairs;
}

bool known_other_device(const std::string& from, const std::string& to) {
  return !copy_between().empty() && copy_between().count({beside(from, ""), beside(to, "")}) != 0;
}

fs_result rename_unless_known_apart(const std::string& from, const std::string& to,
                                    std::string* why) {
  if (known_other_device(from, to)) return FS_OTHER_DEVICE;
  const fs_result r = rename_no_replace(from, to, why);
  if (r == FS_OTHER_DEVICE) copy_between().insert({beside(from, ""), beside(to, "")});
  return r;
}

// Only regular files come back: a folder, a device, a pipe or a link in
// quarantine is not what the scanner moved there.
bool regular_file(const std::string& path, std::string* why) {
  const path_state state = stat_path(path, why);
  if (state == PATH_FILE) return true;
  if (state == PATH_OTHER && why) *why = "not a regular file";
  return false;
}

// How the marker names a copy a group has not yet put in place.
const char kCopyNote[] = "copy: ";

// The marker of the run that gathers the group, while a restore may join.
run_marker*& marker_of_group() {
  static run_marker* marker = nullptr;
  return marker;
}

// Copies `from` into a new temporary file beside `to`, named in *temp:
// flushed, or, with `pending` set, only handed to the disk and left open
// there.
int copy_beside(const std::string& from, const std::string& to, std::string* temp,
                std::string* why, pending_copy* pending = nullptr) {
  for (int tries = 0; tries < 100; ++tries) {
    *temp = beside(to, temporary_name());
    // A copy of a group waits longer than an instant for its place: the
    // marker names it, so that a next run deletes it should this one be
    // killed meanwhile.
    if (pending && marker_of_group()) marker_of_group()->note(kCopyNote + *temp + "\n");
    const fs_result r = pending ? copy_to_new_unflushed(from, *temp, pending, why)
                                : copy_to_new(from, *temp, why);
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

// Gives the file at `path` a name beside it that nothing has yet: the name
// with ".~1", ".~2"... after it, or a short temporary name where that would
// be too long. The name is in *kept.
int keep_aside(const std::string& path, std::string* kept, std::string* why) {
  fs_result r = FS_IN_THE_WAY;
  for (int n = 1; n <= 99 && r == FS_IN_THE_WAY; ++n) {
    *kept = path + ".~" + std::to_string(n);
    r = rename_no_replace(path, *kept, why);
  }
  // Every such name taken, or the longer name refused (too long for the
  // system, perhaps): a short one.
  if (r != FS_DONE) r = FS_IN_THE_WAY;
  for (int tries = 0; tries < 100 && r == FS_IN_THE_WAY; ++tries) {
    *kept = beside(path, temporary_name());
    r = rename_no_replace(path, *kept, why);
  }
  if (r == FS_DONE) {
    note_rename(path, *kept);
    return 1;
  }
  kept->clear();
  return 0;
}

// Puts the copy `temp` at `to` when nothing is there, then deletes `from`.
restore_result copy_in_then_delete(const std::string& temp, const std::string& from,
                                   const std::string& to, std::string* why) {
  if (rename_no_replace(temp, to, why) != FS_DONE) {
    delete_file(temp, nullptr);
    return RESTORE_FAILED;
  }
  sync_folder_of(to);
  if (!delete_file(from, why)) return RESTORED_NOT_REMOVED;
  note_rename(from, to);
  return RESTORED;
}

// Whether the two files hold the same bytes.
bool same_contents(const std::string& a, const std::string& b) {
  os_file fa, fb;
  if (fa.open_read(a, nullptr) != OPENED || fb.open_read(b, nullptr) != OPENED) return false;
  static char ba[1 << 16], bb[1 << 16];
  for (;;) {
    const long na = fa.read(ba, sizeof ba, nullptr);
    if (na < 0) return false;
    long nb = 0;
    while (nb < na) {  // as much of b as was read of a
      const long n = fb.read(bb + nb, static_cast<size_t>(na - nb), nullptr);
      if (n <= 0) return false;
      nb += n;
    }
    if (std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) return false;
    if (na == 0) return fb.read(bb, 1, nullptr) == 0;
  }
}

// The file at `to` is already a copy of `from`: `from` goes.
restore_result delete_copied(const std::string& from, const std::string& to, std::string* why) {
  if (!delete_file(from, why)) return RESTORED_NOT_REMOVED;
  note_rename(from, to);
  return RESTORED;
}

// A rename back that found its old name taken: finished when the file there
// is a copy of this one (a run was cut short between the two), otherwise
// refused.
restore_result finish_if_copy(const std::string& from, const std::string& to, std::string* why) {
  // Two names of one file hold the same bytes, and deleting one is no restore.
  if (same_file_refused(from, to, why)) return RESTORE_FAILED;
  if (same_contents(from, to)) return delete_copied(from, to, why);
  if (why) *why = std::strerror(EEXIST);
  return RESTORE_FAILED;
}

// Restores under A across file systems, finished together: copied, then
// flushed once for the whole group, then put in place, then the
// quarantined files deleted.
struct staged_restore {
  std::string from, to, temp, kept;
  pending_copy copy;
  bool abandoned = false;
  group_result result;
};

struct restore_group {
  std::vector<staged_restore> items;
  uint64_t bytes = 0;
  std::chrono::steady_clock::time_point started;
  const std::function<void()>* before_copy = nullptr;  // set while a restore may join
};

restore_group& group() {
  static restore_group g;
  return g;
}

// What a group may hold: enough to flush the disk in few calls, little
// enough that its lines reach the screen about a tenth of a second late at
// most.
const size_t kGroupFiles = 64;
const uint64_t kGroupBytes = 64 << 20;
const auto kGroupTime = std::chrono::milliseconds(100);
// A file larger than this starts a group of its own (see joins_group).
const uint64_t kGroupJoinSize = 8 << 20;

copy_flusher& platform_flusher() {
  static copy_flusher flusher;
  return flusher;
}

copy_flusher* flusher = &platform_flusher();

// Copies `from` back to `to`, across file systems: at once, or into the
// group when one is being gathered. *kept is a file already kept aside.
restore_result copy_back(const std::string& from, const std::string& to, const std::string& kept,
                         std::string* why) {
  restore_group& g = group();
  if (!g.before_copy) {
    std::string temp;
    if (!copy_beside(from, to, &temp, why)) return RESTORE_FAILED;
    return copy_in_then_delete(temp, from, to, why);
  }
  if ((*g.before_copy)) (*g.before_copy)();
  staged_restore s;
  if (!copy_beside(from, to, &s.temp, why, &s.copy)) return RESTORE_FAILED;
  if (g.items.empty()) {
    g.started = std::chrono::steady_clock::now();
    g.bytes = 0;
  }
  s.from = from;
  s.to = to;
  s.kept = kept;
  g.bytes += s.copy.size;
  g.items.push_back(std::move(s));
  return RESTORE_PENDING;
}

// A restore of the group that cannot be finished: its copy goes, and a file
// kept aside for it goes back to its own name.
void abandon(staged_restore& s, const std::string& why) {
  s.abandoned = true;
  s.result.result = RESTORE_FAILED;
  s.result.why = why;
  delete_file(s.temp, nullptr);
  std::string ignored;
  if (!s.kept.empty() && rename_no_replace(s.kept, s.to, &ignored) == FS_DONE) s.kept.clear();
}

}  // namespace

int copy_flusher::flush_volume(const pending_copy& copy, std::string* why) {
  return ::flush_volume(copy, why);
}

int copy_flusher::flush_copy(const pending_copy& copy, const std::string& path,
                             std::string* why) {
  return ::flush_copy(copy, path, why);
}

void copy_flusher::flush_folder_of(const std::string& path) { sync_folder_of(path); }

void use_copy_flusher(copy_flusher* f) { flusher = f ? f : &platform_flusher(); }

bool group_full() {
  const restore_group& g = group();
  return g.items.size() >= kGroupFiles || g.bytes >= kGroupBytes ||
         (!g.items.empty() && std::chrono::steady_clock::now() - g.started >= kGroupTime);
}

void finish_group(std::vector<group_result>* results) {
  std::vector<staged_restore> items;
  items.swap(group().items);
  // 1. The copies onto the disk: one flush per file system. A flush that
  // fails names no file, so then each of that file system's copies is
  // flushed on its own, to find the one that failed; so too where the
  // system has no flush of a whole file system.
  std::map<uint64_t, bool> volumes;
  for (staged_restore& s : items) {
    std::string ignored;
    if (!volumes.count(s.copy.volume))
      volumes[s.copy.volume] = flusher->flush_volume(s.copy, &ignored) == 1;
  }
  for (staged_restore& s : items) {
    std::string why;
    if (!volumes[s.copy.volume] && !flusher->flush_copy(s.copy, s.temp, &why)) abandon(s, why);
    close_copy(&s.copy);
  }
  // 2. Each copy under its name, then the names onto the disk, each folder
  // flushed once, after all its renames.
  std::map<std::string, std::string> folders;  // each with a path inside it
  for (staged_restore& s : items) {
    if (s.abandoned) continue;
    std::string why;
    if (rename_no_replace(s.temp, s.to, &why) != FS_DONE) {
      abandon(s, why);
      continue;
    }
    s.result.result = RESTORED;
    folders.try_emplace(beside(s.to, ""), s.to);
  }
  for (const auto& folder : folders) flusher->flush_folder_of(folder.second);
  // 3. Only now do the quarantined files go.
  for (staged_restore& s : items) {
    if (s.result.result != RESTORED) continue;
    if (!delete_file(s.from, &s.result.why)) {
      s.result.result = RESTORED_NOT_REMOVED;
    } else {
      note_rename(s.from, s.to);
    }
  }
  if (marker_of_group()) marker_of_group()->forget_notes();
  results->clear();
  for (staged_restore& s : items) {
    s.result.kept = s.kept;
    results->push_back(std::move(s.result));
  }
}

std::string temporary_name() {
  static std::mt19937 random{std::random_device{}()};
  char name[16];
  std::snprintf(name, sizeof name, "OMU%05u.TMP", static_cast<unsigned>(random() % 100000));
  return name;
}

int copy_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable(from, why) || !usable(to, why) || !regular_file(from, why)) return 0;
  // Replacing a file by itself would destroy it.
  if (same_file_refused(from, to, why)) return 0;
  std::string temp;
  if (!copy_beside(from, to, &temp, why)) return 0;
  if (rename_replace(temp, to, why) != FS_DONE) {
    delete_file(temp, nullptr);
    return 0;
  }
  sync_folder_of(to);
  return 1;
}

namespace {

restore_result move_back_file(const std::string& from, const std::string& to, std::string* kept,
                              std::string* why, bool known_file) {
  kept->clear();
  if (!usable(from, why) || !usable(to, why) || (!known_file && !regular_file(from, why)))
    return RESTORE_FAILED;
  // Nothing in the way, the usual case: one rename that cannot replace
  // anything, not even another name of the same file (rename_no_replace).
  fs_result r = rename_unless_known_apart(from, to, why);
  if (r == FS_DONE) {
    note_rename(from, to);
    return RESTORED;
  }
  if (r == FS_FAILED) return RESTORE_FAILED;
  // Across file systems the rename says nothing of what is at the target.
  if (r == FS_OTHER_DEVICE && stat_path(to, nullptr) == PATH_MISSING)
    return copy_back(from, to, "", why);
  // Moving a file onto another name of itself would delete it.
  if (same_file_refused(from, to, why)) return RESTORE_FAILED;
  if (stat_path(to, why) != PATH_FILE) {
    if (why) *why = "something other than a file is in its place";
    return RESTORE_FAILED;
  }
  // A copy of this very file, put there by a run cut short before it could
  // delete the quarantined one: that restore is finished rather than a
  // second copy kept.
  if (same_contents(from, to)) return delete_copied(from, to, why);
  // A file is in the way: very likely one put there after the scanner
  // emptied the place, so newer than the quarantined one. It is kept.
  if (!keep_aside(to, kept, why)) return RESTORE_FAILED;
  r = rename_no_replace(from, to, why);
  if (r == FS_DONE) {
    note_rename(from, to);
    return RESTORED;
  }
  if (r == FS_OTHER_DEVICE) {
    const restore_result done = copy_back(from, to, *kept, why);
    if (done != RESTORE_FAILED) return done;
  }
  // Nothing came back: the kept file goes back to its own name.
  std::string ignored;
  if (rename_no_replace(*kept, to, &ignored) == FS_DONE) kept->clear();
  return RESTORE_FAILED;
}

restore_result rename_back_file(const std::string& from, const std::string& to, std::string* why,
                                bool known_file) {
  if (!usable(from, why) || !usable(to, why) || (!known_file && !regular_file(from, why)))
    return RESTORE_FAILED;
  const fs_result r = rename_unless_known_apart(from, to, why);
  if (r == FS_DONE) {
    note_rename(from, to);
    return RESTORED;
  }
  if (r == FS_IN_THE_WAY) return finish_if_copy(from, to, why);
  if (r != FS_OTHER_DEVICE) return RESTORE_FAILED;
  // The old name lies on another file system: a copy that never replaces
  // anything, then the renamed file goes.
  if (stat_path(to, nullptr) != PATH_MISSING) return finish_if_copy(from, to, why);
  return copy_back(from, to, "", why);
}

}  // namespace

restore_result move_back(const std::string& from, const std::string& to, std::string* kept,
                         std::string* why) {
  return move_back_file(from, to, kept, why, false);
}

restore_result rename_back(const std::string& from, const std::string& to, std::string* why) {
  return rename_back_file(from, to, why, false);
}

namespace {

// Lets a restore join the group while it runs.
struct joining {
  explicit joining(const std::function<void()>& before_copy) {
    group().before_copy = &before_copy;
  }
  ~joining() { group().before_copy = nullptr; }
};

}  // namespace

restore_result start_group_move(const std::string& from, const std::string& to,
                                std::string* kept, std::string* why,
                                const std::function<void()>& before_copy, bool known_file) {
  joining join(before_copy);
  return move_back_file(from, to, kept, why, known_file);
}

restore_result start_group_rename(const std::string& from, const std::string& to,
                                  std::string* why, const std::function<void()>& before_copy,
                                  bool known_file) {
  joining join(before_copy);
  return rename_back_file(from, to, why, known_file);
}

void flush_restores() {
  for (const auto& folder : renamed_into()) sync_folder_of(folder.second);
  renamed_into().clear();
}

namespace {

class system_fs : public file_system {
 public:
  path_state test_path(const std::string& path, std::string* why) override {
    if (!usable(path, why)) return PATH_UNKNOWN;
    const path_state state = stat_path(path, why);
    last_file_ = state == PATH_FILE ? path : std::string();
    return state;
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
  int create_log(const std::string& name, std::unique_ptr<log_file>* file,
                 std::string* why) override {
    auto f = std::make_unique<os_file>();
    if (!f->create(name, why)) return 0;
    *file = std::move(f);
    return 1;
  }
  int place_log(const std::string& from, const std::string& to, std::string* why) override {
    const fs_result r = rename_no_replace(from, to, why);
    if (r == FS_IN_THE_WAY) return -1;
    if (r != FS_DONE) return 0;
    sync_folder_of(to);
    return 1;
  }
  int hand_over(const std::string& from, const std::string& to, std::string* why) override {
    if (rename_replace(from, to, why) != FS_DONE) return 0;
    sync_folder_of(to);
    return 1;
  }
  restore_result move(const std::string& from, const std::string& to, std::string* kept,
                      std::string* why) override {
    return move_back(from, to, kept, why);
  }
  restore_result rename(const std::string& from, const std::string& to,
                        std::string* why) override {
    return rename_back(from, to, why);
  }
  int remove(const std::string& path, std::string* why) override {
    if (!usable(path, why)) return 0;
    return delete_file(path, why);
  }
  restore_result start_move(const std::string& from, const std::string& to, std::string* kept,
                            std::string* why, const std::function<void()>& before_copy) override {
    marker_of_group() = &marker_;
    return start_group_move(from, to, kept, why, before_copy, just_tested(from));
  }
  restore_result start_rename(const std::string& from, const std::string& to, std::string* why,
                              const std::function<void()>& before_copy) override {
    marker_of_group() = &marker_;
    return start_group_rename(from, to, why, before_copy, just_tested(from));
  }
  bool group_full() override { return ::group_full(); }
  bool joins_group(const std::string& path) override {
    return usable(path, nullptr) && file_size(path) <= kGroupJoinSize;
  }
  void finish_group(std::vector<group_result>* results) override { ::finish_group(results); }
  void flush_restores() override { ::flush_restores(); }
  lock_result lock_folder(std::string* left, std::string* why) override {
    switch (marker_.acquire(kMarkerName, left, why)) {
      case run_marker::HELD:
        delete_copies_left(left);
        return RUN_LOCKED;
      case run_marker::BUSY:
        return RUN_BUSY;
      default:
        return RUN_LOCK_FAILED;
    }
  }
  int mark_folder(const std::string& text, std::string* why) override {
    return marker_.write(text, why);
  }
  int unlock_folder(std::string* why) override { return marker_.remove(why); }
  int stop_requested() override { return interrupted(); }

 private:
  // Under A the run tests the quarantined file and restores it at once: a
  // file test_path has just found regular need not be tested again.
  bool just_tested(const std::string& path) {
    const bool known = !last_file_.empty() && path == last_file_;
    last_file_.clear();
    return known;
  }
  std::string last_file_;

  // A run killed while it gathered a group left copies that were not yet
  // in place, named in its marker: they go, and so do their lines.
  void delete_copies_left(std::string* left) {
    std::string kept;
    bool any = false;
    for (size_t at = 0; at < left->size();) {
      size_t end = left->find('\n', at);
      end = end == std::string::npos ? left->size() : end + 1;
      const std::string line = left->substr(at, end - at);
      at = end;
      if (line.compare(0, sizeof kCopyNote - 1, kCopyNote) != 0 || line.back() != '\n') {
        kept += line;
        continue;
      }
      any = true;
      delete_file(line.substr(sizeof kCopyNote - 1, line.size() - sizeof kCopyNote), nullptr);
    }
    if (!any) return;
    *left = kept;
    marker_.write(kept, nullptr);
  }

  run_marker marker_;
};

}  // namespace

file_system& system_file_system() {
  static system_fs fs;
  return fs;
}
