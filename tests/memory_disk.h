// A file system in memory, honest and without policy: names lead to nodes
// (files, folders, links) with identities, every primitive of disk.h does
// what the system would, any call on a name can be made to fail, a path can
// be made unreachable, and the run can be "killed" after any number of
// primitive calls: the call throws `killed`, everything done before it
// stays, as after a real kill.
//
// It also remembers what a power cut would leave: per file the bytes last
// flushed (sync, or a flush of its whole file system), and per folder the
// names it held when it was last flushed (sync_folder_of, or its file
// system's flush). power_cut() forgets everything else, as the strictest
// disk may: a write not flushed is gone, and so is a rename, a new name or
// a removal whose folder was not flushed since. What a test set up counts
// as flushed.
//
// Some file systems lack a call (a rename that cannot replace, hard links,
// a rename that changes only letter case, a copy by the file systems or by
// the kernel), or compare names without regard to case; a test says which
// of its two file systems do, and the disk answers as such a file system
// would, deciding nothing for the run.
//
// A link that stands for a folder on a path's way is followed as disk.h
// says: only when it and the folder that holds it are not another user's
// (`others`), and that folder's mode lets no one else write to it unless
// it has the sticky bit; otherwise a call on that path fails with
// FS_UNTRUSTED_WAY.
//
// Threads may call it at once (a run's restores that overlap): each call is
// made whole under one lock, in the order the calls come, and once the run
// is killed every later call, from any thread, is killed too.
#ifndef OM_UNDO_TESTS_MEMORY_DISK_H
#define OM_UNDO_TESTS_MEMORY_DISK_H

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "disk.h"
#include "messages.h"

struct killed {};

struct memory_disk : disk {
  struct node {
    enum kind_t { FILE, FOLDER, LINK } kind = FILE;
    std::string bytes;  // a file's bytes, a link's target
    std::string flushed;  // a file's bytes as the disk itself holds them
    uint64_t index = 0;
    int64_t mtime = 0;
    bool others = false;  // belongs to another user
    unsigned mode = 0644;  // its permissions (a folder's 01000 is its sticky bit)
    bool read_only = false;  // its read-only attribute: it refuses to be deleted (Windows)
    bool locked = false;     // held by lock() while the file it opened is open
  };

  std::map<std::string, std::shared_ptr<node>> names;
  // The names as the disk itself holds them: each folder's as it was at
  // its last flush.
  std::map<std::string, std::shared_ptr<node>> flushed_names;
  uint64_t next_index = 100;
  int64_t clock = 1;
  // Paths that begin with `far` are on another file system.
  std::string far = "far/";
  // File systems (1 here, 2 far) that a flush of a whole file system does
  // not reach: each file and folder must be flushed on its own there.
  std::set<uint64_t> flushed_file_by_file;
  // File systems whose folders compare a name without regard to ASCII
  // letter case (FAT; NTFS as Windows names it): a path's last name leads
  // to the entry spelt any way, which keeps the spelling it was given.
  std::set<uint64_t> ignores_case;
  // File systems without a rename that refuses to replace (FUSE), and
  // without hard links (FAT).
  std::set<uint64_t> without_rename_no_replace, without_links;
  // The system changes a name's letter case in place in one call (Windows).
  bool respells_in_one_call = false;
  // The files this run makes belong to another user (NFS squashing root; a
  // share that maps its users to accounts of its own).
  bool made_as_others = false;
  // Pairs of file systems (source, target) between which the file systems
  // do not copy; and whether the kernel copies from page to page.
  std::set<std::pair<uint64_t, uint64_t>> no_file_system_copy;
  bool kernel_copies = true;
  // "call:path" answered as a call the file system does not have for that
  // file (FS_UNSUPPORTED).
  std::set<std::string> unsupported;
  // Paths whose removal is said to be done while the file stays (a network
  // redirector that refuses it only when the last handle closes).
  std::set<std::string> kept_on_remove;
  // "call:path" refused with "call refused": stat, one_name (its first
  // path; the folder cannot be read), stored_name, rename_no_replace,
  // rename_replace, link, respell (the first path), create_exclusive,
  // open_to_copy, copy_attributes (the source), take_attributes (the
  // source), sync_folder, sync_file_system, takes_file_system_flush (the
  // folder), remove, open_read, open_append, lock (another run holds it), held,
  // and on an open file read, write, copy_by_file_system, copy_by_kernel,
  // sync, truncate, sync_volume, set_read_only, remove_open, close.
  std::set<std::string> failing;
  std::set<std::string> unreachable;  // stat cannot tell
  bool stop = false;
  // Called before each primitive with "call:path": a test can add lines as
  // the scanner would, request a stop, or make memory run out.
  std::function<void(const std::string&)> before;
  // A copy goes in pieces of this many bytes, and this is called after each,
  // as the time a real copy takes passes.
  size_t copy_piece = 1 << 20;
  std::function<void()> piece_copied;
  long kill_at = -1;  // the call with this number (from 1) is never made, nor any after it
  long calls = 0;
  // Held through each call, and by a test that looks while a run's threads
  // may be calling.
  std::recursive_mutex mutex;
  std::vector<std::string> trace;

  memory_disk() { flushed_names["."] = names["."] = folder(); }

  // --- Setting up and looking -------------------------------------------

  std::shared_ptr<node> folder() {
    auto n = std::make_shared<node>();
    n->kind = node::FOLDER;
    n->index = next_index++;
    return n;
  }
  // A file with its folders.
  void put(const std::string& path, const std::string& bytes) {
    make_folders(path);
    auto n = std::make_shared<node>();
    n->flushed = n->bytes = bytes;
    n->index = next_index++;
    n->mtime = clock++;
    flushed_names[path] = names[path] = n;
  }
  void put_link(const std::string& path, const std::string& target) {
    make_folders(path);
    auto n = std::make_shared<node>();
    n->kind = node::LINK;
    n->bytes = target;
    n->index = next_index++;
    flushed_names[path] = names[path] = n;
  }
  void put_folder(const std::string& path) {
    make_folders(path);
    flushed_names[path] = names[path] = folder();
  }
  void make_folders(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string f = path.substr(0, slash);
      if (!names.count(f)) flushed_names[f] = names[f] = folder();
    }
  }

  // --- Power cuts ---------------------------------------------------------

  // The folder `folder`'s names reach the disk as they are now.
  void flush_names_of(const std::string& folder) {
    for (auto it = flushed_names.begin(); it != flushed_names.end();)
      it = parent(it->first) == folder && it->first != "." ? flushed_names.erase(it) : ++it;
    for (const auto& n : names)
      if (parent(n.first) == folder && n.first != ".") flushed_names[n.first] = n.second;
  }
  // Everything on the file system of `path` reaches the disk: every file's
  // bytes and every folder's names there.
  void flush_volume(const std::string& path) {
    const uint64_t volume = volume_of(path);
    std::set<std::string> folders;
    for (const auto& n : names) {
      if (volume_of(n.first) != volume) continue;
      n.second->flushed = n.second->bytes;
      if (n.second->kind == node::FOLDER) folders.insert(n.first);
    }
    for (const auto& n : flushed_names)
      if (volume_of(n.first) == volume && n.second->kind == node::FOLDER) folders.insert(n.first);
    for (const std::string& f : folders) flush_names_of(f);
  }
  // The file system is mounted again and numbers its files anew, as FAT
  // does once the kernel forgets a file: the same bytes, other identities.
  void renumber() {
    std::set<node*> seen;
    for (const auto& n : names)
      if (seen.insert(n.second.get()).second) n.second->index = next_index++;
  }
  // The power goes: what was not flushed is gone. Open files stay open in
  // the test, but nothing the run holds is trusted after this.
  void power_cut() {
    names = flushed_names;
    // A name whose folder is gone is gone with it.
    for (auto it = names.begin(); it != names.end();)
      it = it->first != "." && !folder_there(it->first) ? names.erase(it) : ++it;
    flushed_names = names;
    for (const auto& n : names) n.second->bytes = n.second->flushed;
  }
  bool has(const std::string& path) const { return names.count(path) != 0; }
  std::string bytes(const std::string& path) const {
    auto it = names.find(path);
    return it == names.end() ? std::string() : it->second->bytes;
  }
  // Every file and link with its bytes (folders left out).
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& n : names)
      if (n.second->kind != node::FOLDER) out[n.first] = n.second->bytes;
    return out;
  }

  // --- The primitives -------------------------------------------------

  struct open_file : disk_file {
    memory_disk& d;
    std::string name;
    std::shared_ptr<node> n;
    size_t pos = 0;
    bool append;
    bool holds_lock = false;
    open_file(memory_disk& owner, std::string path, std::shared_ptr<node> target, bool app)
        : d(owner), name(std::move(path)), n(std::move(target)), append(app) {}
    ~open_file() override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (holds_lock) n->locked = false;
    }

    long read(char* buf, size_t size, std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("read", name, why)) return -1;
      const size_t k = pos >= n->bytes.size() ? 0 : std::min(size, n->bytes.size() - pos);
      std::memcpy(buf, n->bytes.data() + pos, k);
      pos += k;
      return static_cast<long>(k);
    }
    int write(const char* buf, size_t size, std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("write", name, why)) return 0;
      if (append) pos = n->bytes.size();
      if (n->bytes.size() < pos + size) n->bytes.resize(pos + size);
      std::memcpy(&n->bytes[pos], buf, size);
      pos += size;
      n->mtime = d.clock++;
      return 1;
    }
    int sync(std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("sync", name, why)) return 0;
      n->flushed = n->bytes;
      return 1;
    }
    int info(file_info* out, std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("info", name, why)) return 0;
      d.describe(name, *n, out);
      return 1;
    }
    long copy_to(disk_file& to, size_t max, copy_way way, fs_result* how,
                 std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      const std::string what =
          way == COPY_BY_FILE_SYSTEM ? "copy_by_file_system" : "copy_by_kernel";
      *how = FS_FAILED;
      if (d.call(what, name, why)) return -1;
      auto* target = dynamic_cast<open_file*>(&to);
      *how = FS_UNSUPPORTED;
      if (!target || d.unsupported.count(what + ":" + name)) return -1;
      if (way == COPY_BY_KERNEL && !d.kernel_copies) return -1;
      if (way == COPY_BY_FILE_SYSTEM &&
          d.no_file_system_copy.count({d.volume_of(name), d.volume_of(target->name)})) {
        if (why) *why = "Invalid cross-device link";
        *how = FS_OTHER_DEVICE;
        return -1;
      }
      const size_t k = pos >= n->bytes.size()
                           ? 0
                           : std::min({max, d.copy_piece, n->bytes.size() - pos});
      std::string& out = target->n->bytes;
      if (out.size() < target->pos + k) out.resize(target->pos + k);
      std::memcpy(&out[target->pos], n->bytes.data() + pos, k);
      pos += k;
      target->pos += k;
      target->n->mtime = d.clock++;
      if (k > 0 && d.piece_copied) d.piece_copied();
      return static_cast<long>(k);
    }
    // A hint that changes nothing the disk holds: a kill here would be a
    // kill at the next call, so it is no call of its own.
    void start_writing() override {}
    int set_read_only(bool on, std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("set_read_only", name, why)) return 0;
      n->read_only = on;
      return 1;
    }
    int truncate(uint64_t size, std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("truncate", name, why)) return 0;
      n->bytes.resize(static_cast<size_t>(size));
      pos = static_cast<size_t>(size);
      return 1;
    }
    int sync_volume(std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("sync_volume", name, why)) return 0;
      d.flush_volume(name);
      return 1;
    }
    int remove(std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      if (d.call("remove_open", name, why)) return 0;
      if (n->read_only) return refused(why, "Access is denied"), 0;
      auto it = d.names.find(name);
      if (it != d.names.end() && it->second == n) d.names.erase(it);
      return 1;
    }
    int close(std::string* why) override {
      std::lock_guard<std::recursive_mutex> hold(d.mutex);
      return !d.call("close", name, why);
    }
  };

  // Counts the call, kills the run at its number, and says whether a test
  // made it fail.
  bool call(const std::string& what, const std::string& path, std::string* why) {
    if (std::uncaught_exceptions() > 0) {  // the run is being killed
      if (why) *why = "killed";
      return true;
    }
    const std::string key = what + ":" + path;
    // Killed already, in another thread: a killed process makes no call.
    if (kill_at > 0 && calls >= kill_at) throw killed();
    if (before) before(key);
    ++calls;
    if (calls == kill_at) throw killed();
    trace.push_back(key);
    if (!failing.count(key)) return false;
    if (why) *why = what + " refused";
    return true;
  }

  uint64_t volume_of(const std::string& path) const {
    return path.compare(0, far.size(), far) == 0 ? 2 : 1;
  }
  void describe(const std::string& path, const node& n, file_info* info) const {
    info->kind = n.kind == node::FILE     ? file_info::REGULAR
                 : n.kind == node::FOLDER ? file_info::FOLDER
                                          : file_info::LINK;
    info->id = {volume_of(path), n.index};
    info->size = n.bytes.size();
    info->mtime = n.mtime;
    info->links = static_cast<uint32_t>(std::count_if(
        names.begin(), names.end(), [&](const auto& e) { return e.second.get() == &n; }));
    info->owner_trusted = !n.others;
    info->read_only = n.read_only;
  }
  std::string parent(const std::string& path) const { return folder_of(path); }
  bool folder_there(const std::string& path) const {
    auto it = names.find(parent(path));
    return it != names.end() && it->second->kind == node::FOLDER;
  }
  // The name that `path` leads to: itself, or where its file system ignores
  // case, the one of its folder spelt another way.
  std::string entry(const std::string& path) const {
    if (names.count(path) || !ignores_case.count(volume_of(path))) return path;
    const std::string folder = beside(path, ""), base = path.substr(folder.size());
    const auto upper = [](std::string t) {
      for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      return t;
    };
    for (const auto& n : names)
      if (n.first.size() == path.size() && n.first != "." && beside(n.first, "") == folder &&
          upper(n.first.substr(folder.size())) == upper(base))
        return n.first;
    return path;
  }
  fs_result not_found(std::string* why) const {
    if (why) *why = "No such file or directory";
    return FS_NOT_FOUND;
  }
  fs_result in_the_way(std::string* why) const {
    if (why) *why = "File exists";
    return FS_IN_THE_WAY;
  }
  static fs_result refused(std::string* why, const char* text) {
    if (why) *why = text;
    return FS_FAILED;
  }

  // Turns `path` into the name its way leads to, through the links that
  // stand for its folders (and, with `follow_last`, one at its last name)
  // that may be followed: FS_DONE, or FS_UNTRUSTED_WAY naming the first
  // that may not. A way that ends at a name that is not there, or is no
  // folder, is left to the call to find so.
  fs_result way(std::string& path, bool follow_last, std::string* why, int depth = 0) const {
    if (depth > 40) return refused(why, "Too many levels of symbolic links");
    std::vector<std::string> steps;
    for (size_t at = 0, end; at <= path.size(); at = end + 1) {
      end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      steps.push_back(path.substr(at, end - at));
    }
    std::string done = steps.front().empty() && steps.size() > 1 ? "/" : "";
    const auto joined = [](const std::string& folder, const std::string& name) {
      return folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name;
    };
    size_t i = done.empty() ? 0 : 1;
    for (; i < steps.size(); ++i) {
      const std::string& step = steps[i];
      const bool last = i + 1 == steps.size();
      const std::string next = joined(done, step);
      if (last && !follow_last) return path = next, FS_DONE;
      const auto it = names.find(entry(next));
      if (it == names.end() || it->second->kind != node::LINK) {
        if (last) return path = next, FS_DONE;
        done = next;
        continue;
      }
      const auto holder = names.find(done.empty() ? "." : entry(done));
      // A folder the test did not make (a link's target elsewhere) is taken
      // for one nobody else may write to.
      const bool trusted =
          !it->second->others &&
          (holder == names.end() ||
           (!holder->second->others &&
            ((holder->second->mode & 022) == 0 || (holder->second->mode & 01000) != 0)));
      if (!trusted) {
        if (why) *why = text::untrusted_link(next);
        return FS_UNTRUSTED_WAY;
      }
      // The link's target takes its place, the rest of the way after it.
      // Its "." and ".." steps are taken as text, as no link is on its way.
      const std::string& to = it->second->bytes;
      std::string target = !to.empty() && to[0] == '/' ? "/" : done;
      for (size_t at = 0, end; at <= to.size(); at = end + 1) {
        end = to.find('/', at);
        if (end == std::string::npos) end = to.size();
        const std::string name = to.substr(at, end - at);
        const size_t up = target.rfind('/');
        if (name == ".." && !target.empty() && target != "/" && target != "..")
          target = up == std::string::npos ? "" : up == 0 ? "/" : target.substr(0, up);
        else if (!name.empty() && name != ".")
          target = joined(target, name);
      }
      for (size_t k = i + 1; k < steps.size(); ++k) target = joined(target, steps[k]);
      path = target;
      return way(path, follow_last, why, depth + 1);
    }
    path = done;
    return FS_DONE;
  }

  fs_result stat(const std::string& given, bool follow, file_info* info,
                 std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("stat", given, why)) return FS_FAILED;
    if (unreachable.count(given)) return refused(why, "unreachable");
    std::string path = given;
    if (const fs_result r = way(path, follow, why)) return r;
    auto it = names.find(entry(path));
    // A root ("/", a drive's "F:\" on Windows) is there, as long as its drive is.
    if (it == names.end() && path != "." && folder_of(path) == path)
      it = names.emplace(path, flushed_names[path] = folder()).first;
    if (it == names.end()) return not_found(why);
    describe(path, *it->second, info);
    return FS_DONE;
  }

  // One entry spelt two ways, only where the file system ignores case.
  int one_name(const std::string& given_a, const std::string& given_b,
               std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("one_name", given_a, why)) return -1;
    std::string a = given_a, b = given_b;
    if (way(a, false, why) != FS_DONE || way(b, false, why) != FS_DONE) return -1;
    return a != b && names.count(entry(a)) && entry(a) == entry(b);
  }
  fs_result stored_name(const std::string& given, std::string* name, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("stored_name", given, why)) return FS_FAILED;
    std::string path = given;
    if (const fs_result r = way(path, false, why)) return r;
    const std::string there = entry(path);
    if (!names.count(there)) return not_found(why);
    *name = there.substr(beside(there, "").size());
    return FS_DONE;
  }
  fs_result move_name(const std::string& from, const std::string& to, bool replace,
                      std::string* why) {
    auto it = names.find(entry(from));
    if (it == names.end() || !folder_there(to)) return not_found(why);
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory");
    if (volume_of(from) != volume_of(to)) return refused(why, "Invalid cross-device link"),
                                                 FS_OTHER_DEVICE;
    auto there = names.find(entry(to));
    if (there != names.end()) {
      if (!replace) return in_the_way(why);
      if (there->second->kind == node::FOLDER) return refused(why, "Is a directory");
      // Two names of one file, or one name spelt two ways: nothing happens,
      // as POSIX has it (and the kernel's FAT).
      if (there->second == it->second) return FS_DONE;
    }
    auto n = it->second;
    if (there != names.end()) names.erase(there);
    names.erase(it);
    names[to] = n;
    return FS_DONE;
  }
  // Both paths turned into the names their ways lead to.
  fs_result both_ways(std::string& from, std::string& to, std::string* why) const {
    const fs_result r = way(from, false, why);
    return r != FS_DONE ? r : way(to, false, why);
  }
  fs_result rename_no_replace(const std::string& given_from, const std::string& given_to,
                              std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("rename_no_replace", given_from, why)) return FS_FAILED;
    std::string from = given_from, to = given_to;
    if (const fs_result r = both_ways(from, to, why)) return r;
    if (without_rename_no_replace.count(volume_of(from))) {
      if (why) *why = "Invalid argument";
      return FS_UNSUPPORTED;
    }
    return move_name(from, to, false, why);
  }
  fs_result rename_replace(const std::string& given_from, const std::string& given_to,
                           std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("rename_replace", given_from, why)) return FS_FAILED;
    std::string from = given_from, to = given_to;
    if (const fs_result r = both_ways(from, to, why)) return r;
    return move_name(from, to, true, why);
  }
  fs_result link(const std::string& given_from, const std::string& given_to,
                 std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("link", given_from, why)) return FS_FAILED;
    std::string from = given_from, to = given_to;
    if (const fs_result r = both_ways(from, to, why)) return r;
    if (without_links.count(volume_of(from))) {
      if (why) *why = "Operation not permitted";
      return FS_UNSUPPORTED;
    }
    auto it = names.find(entry(from));
    if (it == names.end() || !folder_there(to)) return not_found(why);
    if (it->second->kind == node::FOLDER) return refused(why, "Operation not permitted");
    if (volume_of(from) != volume_of(to)) return refused(why, "Invalid cross-device link"),
                                                 FS_OTHER_DEVICE;
    if (names.count(entry(to))) return in_the_way(why);
    names[to] = it->second;
    return FS_DONE;
  }
  fs_result respell(const std::string& given_from, const std::string& given_to,
                    std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("respell", given_from, why)) return FS_FAILED;
    std::string from = given_from, to = given_to;
    if (const fs_result r = both_ways(from, to, why)) return r;
    if (!respells_in_one_call) {
      if (why) *why = "Operation not supported";
      return FS_UNSUPPORTED;
    }
    auto it = names.find(entry(from));
    if (it == names.end()) return not_found(why);
    if (names.count(entry(to)) && entry(to) != it->first) return in_the_way(why);
    auto n = it->second;
    names.erase(it);
    names[to] = n;
    return FS_DONE;
  }
  fs_result create_exclusive(const std::string& given, std::unique_ptr<disk_file>* file,
                             std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("create_exclusive", given, why)) return FS_FAILED;
    std::string path = given;
    if (const fs_result r = way(path, false, why)) return r;
    if (!folder_there(path)) return not_found(why);
    if (names.count(entry(path))) return in_the_way(why);
    auto n = std::make_shared<node>();
    n->index = next_index++;
    n->mtime = clock++;
    n->mode = 0600;
    n->others = made_as_others;
    names[path] = n;
    *file = std::make_unique<open_file>(*this, path, n, false);
    return FS_DONE;
  }
  fs_result open_to_copy(const std::string& given, std::unique_ptr<disk_file>* file,
                         std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("open_to_copy", given, why)) return FS_FAILED;
    std::string path = given;
    if (const fs_result r = way(path, false, why)) return r;
    auto it = names.find(entry(path));
    if (it == names.end()) return not_found(why);
    if (it->second->kind != node::FILE) return refused(why, "not a regular file");
    *file = std::make_unique<open_file>(*this, path, it->second, false);
    return FS_DONE;
  }
  int copy_attributes(disk_file& from, disk_file& to, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    auto* source = dynamic_cast<open_file*>(&from);
    auto* target = dynamic_cast<open_file*>(&to);
    if (!source || !target) return refused(why, "not a file of this disk"), 0;
    if (call("copy_attributes", source->name, why)) return 0;
    target->n->mtime = source->n->mtime;
    return 1;
  }
  fs_result take_attributes(const std::string& given, disk_file& to, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("take_attributes", given, why)) return FS_FAILED;
    std::string from = given;
    if (const fs_result r = way(from, false, why)) return r;
    auto it = names.find(entry(from));
    if (it == names.end()) return not_found(why);
    if (it->second->kind != node::FILE) return refused(why, "not a regular file");
    auto& out = static_cast<open_file&>(to);
    out.n->others = it->second->others;
    out.n->mode = it->second->mode;
    return FS_DONE;
  }
  int sync_folder_of(const std::string& given, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("sync_folder", parent(given), why)) return 0;
    std::string path = given;
    if (way(path, false, why) != FS_DONE) return 0;
    flush_names_of(parent(path));
    return 1;
  }
  int sync_file_system_of(const std::string& given, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("sync_file_system", parent(given), why)) return 0;
    std::string path = given;
    if (way(path, false, why) != FS_DONE) return 0;
    flush_volume(path);
    return 1;
  }
  int takes_file_system_flush(const std::string& given, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("takes_file_system_flush", parent(given), why)) return -1;
    std::string path = given;
    if (way(path, false, why) != FS_DONE) return -1;
    return flushed_file_by_file.count(volume_of(path)) ? 0 : 1;
  }
  int remove(const std::string& given, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("remove", given, why)) return 0;
    std::string path = given;
    if (way(path, false, why) != FS_DONE) return 0;
    auto it = names.find(entry(path));
    if (it == names.end()) return not_found(why), 0;
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory"), 0;
    if (it->second->read_only) return refused(why, "Access is denied"), 0;
    if (!kept_on_remove.count(given)) names.erase(it);
    return 1;
  }
  fs_result open_regular(const char* what, const std::string& given,
                         std::unique_ptr<disk_file>* file, bool append, std::string* why) {
    if (call(what, given, why)) return FS_FAILED;
    std::string path = given;
    if (const fs_result r = way(path, false, why)) return r;
    auto it = names.find(entry(path));
    if (it == names.end()) return not_found(why);
    if (it->second->kind == node::LINK) return refused(why, "a symbolic link, not a regular file");
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory");
    *file = std::make_unique<open_file>(*this, path, it->second, append);
    return FS_DONE;
  }
  fs_result open_read(const std::string& path, std::unique_ptr<disk_file>* file,
                      std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return open_regular("open_read", path, file, false, why);
  }
  fs_result open_append(const std::string& path, std::unique_ptr<disk_file>* file,
                        std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return open_regular("open_append", path, file, true, why);
  }
  fs_result lock(const std::string& given, std::unique_ptr<disk_file>* file, bool* created,
                 std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("lock", given, nullptr)) return FS_IN_THE_WAY;
    std::string path = given;
    if (const fs_result r = way(path, false, why)) return r;
    auto it = names.find(entry(path));
    *created = it == names.end();
    if (*created) {
      auto n = std::make_shared<node>();
      n->index = next_index++;
      n->mode = 0600;
      n->others = made_as_others;
      it = names.emplace(path, n).first;
    }
    if (it->second->kind == node::LINK) return refused(why, "a symbolic link, not a regular file");
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory");
    if (it->second->locked) return FS_IN_THE_WAY;
    auto f = std::make_unique<open_file>(*this, path, it->second, false);
    f->holds_lock = it->second->locked = true;
    *file = std::move(f);
    return FS_DONE;
  }
  fs_result held(const std::string& path, std::string* why) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (call("held", path, why)) return FS_FAILED;
    auto it = names.find(entry(path));
    if (it == names.end()) return not_found(why);
    if (it->second->kind != node::FILE) return refused(why, "not a regular file");
    return it->second->locked ? FS_IN_THE_WAY : FS_DONE;
  }
  bool stop_requested() override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return stop;
  }
  // No time passes: the call is announced, so that a test can have the
  // scanner finish its line meanwhile.
  void pause(unsigned) override {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    call("pause", "", nullptr);
  }
};

#endif
