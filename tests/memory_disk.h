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
#ifndef OM_UNDO_TESTS_MEMORY_DISK_H
#define OM_UNDO_TESTS_MEMORY_DISK_H

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk.h"

struct killed {};

struct memory_disk : disk {
  struct node {
    enum kind_t { FILE, FOLDER, LINK } kind = FILE;
    std::string bytes;  // a file's bytes, a link's target
    std::string flushed;  // a file's bytes as the disk itself holds them
    uint64_t index = 0;
    int64_t mtime = 0;
    bool others = false;  // belongs to another user
    unsigned mode = 0644;  // its permissions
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
  // "call:path" refused with "call refused": stat, one_name (its first
  // path; the folder cannot be read), rename_no_replace,
  // rename_replace, create_exclusive, copy_into (the source),
  // take_attributes (the source), sync_folder, sync_file_system,
  // takes_file_system_flush (the folder), remove, open_read, open_append,
  // lock (another run holds it), and on an open file read, write, sync,
  // truncate, sync_volume, remove_open, close.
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
  long kill_at = -1;  // the call with this number (from 1) is never made
  long calls = 0;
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
    open_file(memory_disk& owner, std::string path, std::shared_ptr<node> target, bool app)
        : d(owner), name(std::move(path)), n(std::move(target)), append(app) {}

    long read(char* buf, size_t size, std::string* why) override {
      if (d.call("read", name, why)) return -1;
      const size_t k = pos >= n->bytes.size() ? 0 : std::min(size, n->bytes.size() - pos);
      std::memcpy(buf, n->bytes.data() + pos, k);
      pos += k;
      return static_cast<long>(k);
    }
    int write(const char* buf, size_t size, std::string* why) override {
      if (d.call("write", name, why)) return 0;
      if (append) pos = n->bytes.size();
      if (n->bytes.size() < pos + size) n->bytes.resize(pos + size);
      std::memcpy(&n->bytes[pos], buf, size);
      pos += size;
      n->mtime = d.clock++;
      return 1;
    }
    int sync(std::string* why) override {
      if (d.call("sync", name, why)) return 0;
      n->flushed = n->bytes;
      return 1;
    }
    int info(file_info* out, std::string* why) override {
      if (d.call("info", name, why)) return 0;
      d.describe(name, *n, out);
      return 1;
    }
    int truncate(uint64_t size, std::string* why) override {
      if (d.call("truncate", name, why)) return 0;
      n->bytes.resize(static_cast<size_t>(size));
      pos = static_cast<size_t>(size);
      return 1;
    }
    int sync_volume(std::string* why) override {
      if (d.call("sync_volume", name, why)) return 0;
      d.flush_volume(name);
      return 1;
    }
    int remove(std::string* why) override {
      if (d.call("remove_open", name, why)) return 0;
      auto it = d.names.find(name);
      if (it != d.names.end() && it->second == n) d.names.erase(it);
      return 1;
    }
    int close(std::string* why) override { return !d.call("close", name, why); }
  };

  // Counts the call, kills the run at its number, and says whether a test
  // made it fail.
  bool call(const std::string& what, const std::string& path, std::string* why) {
    if (std::uncaught_exceptions() > 0) {  // the run is being killed
      if (why) *why = "killed";
      return true;
    }
    const std::string key = what + ":" + path;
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
  }
  std::string parent(const std::string& path) const { return folder_of(path); }
  bool folder_there(const std::string& path) const {
    auto it = names.find(parent(path));
    return it != names.end() && it->second->kind == node::FOLDER;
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

  fs_result stat(const std::string& path, bool follow, file_info* info,
                 std::string* why) override {
    if (call("stat", path, why)) return FS_FAILED;
    if (unreachable.count(path)) return refused(why, "unreachable");
    auto it = names.find(path);
    if (it == names.end()) return not_found(why);
    if (follow && it->second->kind == node::LINK) {
      auto target = names.find(it->second->bytes);
      if (target == names.end()) return not_found(why);
      describe(target->first, *target->second, info);
      return FS_DONE;
    }
    describe(path, *it->second, info);
    return FS_DONE;
  }

  // Names here differ in every byte, as on a file system where case
  // counts: two spellings are two names.
  int one_name(const std::string& a, const std::string&, std::string* why) override {
    return call("one_name", a, why) ? -1 : 0;
  }
  fs_result move_name(const std::string& from, const std::string& to, bool replace,
                      std::string* why) {
    auto it = names.find(from);
    if (it == names.end() || !folder_there(to)) return not_found(why);
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory");
    if (volume_of(from) != volume_of(to)) return refused(why, "Invalid cross-device link"),
                                                 FS_OTHER_DEVICE;
    auto there = names.find(to);
    if (there != names.end()) {
      if (!replace) return in_the_way(why);
      if (there->second->kind == node::FOLDER) return refused(why, "Is a directory");
    }
    auto n = it->second;
    names.erase(it);
    names[to] = n;
    return FS_DONE;
  }
  fs_result rename_no_replace(const std::string& from, const std::string& to,
                              std::string* why) override {
    if (call("rename_no_replace", from, why)) return FS_FAILED;
    return move_name(from, to, false, why);
  }
  fs_result rename_replace(const std::string& from, const std::string& to,
                           std::string* why) override {
    if (call("rename_replace", from, why)) return FS_FAILED;
    return move_name(from, to, true, why);
  }
  fs_result create_exclusive(const std::string& path, std::unique_ptr<disk_file>* file,
                             std::string* why) override {
    if (call("create_exclusive", path, why)) return FS_FAILED;
    if (!folder_there(path)) return not_found(why);
    if (names.count(path)) return in_the_way(why);
    auto n = std::make_shared<node>();
    n->index = next_index++;
    n->mtime = clock++;
    n->mode = 0600;
    names[path] = n;
    *file = std::make_unique<open_file>(*this, path, n, false);
    return FS_DONE;
  }
  int copy_into(const std::string& from, disk_file& to, file_info* source, std::string* why,
                const copy_progress& progress) override {
    if (call("copy_into", from, why)) return 0;
    auto it = names.find(from);
    if (it == names.end()) return not_found(why), 0;
    if (it->second->kind != node::FILE) return refused(why, "not a regular file"), 0;
    describe(from, *it->second, source);
    auto& out = static_cast<open_file&>(to);
    const std::string& bytes = it->second->bytes;
    if (progress) progress(0, bytes.size());
    for (size_t done = 0; done < bytes.size();) {
      done = std::min(bytes.size(), done + copy_piece);
      if (piece_copied) piece_copied();
      if (progress) progress(done, bytes.size());
    }
    out.n->bytes = bytes;
    out.n->mtime = it->second->mtime;
    return 1;
  }
  fs_result take_attributes(const std::string& from, disk_file& to, std::string* why) override {
    if (call("take_attributes", from, why)) return FS_FAILED;
    auto it = names.find(from);
    if (it == names.end()) return not_found(why);
    if (it->second->kind != node::FILE) return refused(why, "not a regular file");
    auto& out = static_cast<open_file&>(to);
    out.n->others = it->second->others;
    out.n->mode = it->second->mode;
    return FS_DONE;
  }
  int sync_folder_of(const std::string& path, std::string* why) override {
    if (call("sync_folder", parent(path), why)) return 0;
    flush_names_of(parent(path));
    return 1;
  }
  int sync_file_system_of(const std::string& path, std::string* why) override {
    if (call("sync_file_system", parent(path), why)) return 0;
    flush_volume(path);
    return 1;
  }
  int takes_file_system_flush(const std::string& path, std::string* why) override {
    if (call("takes_file_system_flush", parent(path), why)) return -1;
    return flushed_file_by_file.count(volume_of(path)) ? 0 : 1;
  }
  int remove(const std::string& path, std::string* why) override {
    if (call("remove", path, why)) return 0;
    auto it = names.find(path);
    if (it == names.end()) return not_found(why), 0;
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory"), 0;
    names.erase(it);
    return 1;
  }
  fs_result open_regular(const char* what, const std::string& path,
                         std::unique_ptr<disk_file>* file, bool append, std::string* why) {
    if (call(what, path, why)) return FS_FAILED;
    auto it = names.find(path);
    if (it == names.end()) return not_found(why);
    if (it->second->kind == node::LINK) return refused(why, "a symbolic link, not a regular file");
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory");
    *file = std::make_unique<open_file>(*this, path, it->second, append);
    return FS_DONE;
  }
  fs_result open_read(const std::string& path, std::unique_ptr<disk_file>* file,
                      std::string* why) override {
    return open_regular("open_read", path, file, false, why);
  }
  fs_result open_append(const std::string& path, std::unique_ptr<disk_file>* file,
                        std::string* why) override {
    return open_regular("open_append", path, file, true, why);
  }
  fs_result lock(const std::string& path, std::unique_ptr<disk_file>* file, bool* created,
                 std::string* why) override {
    if (call("lock", path, nullptr)) return FS_IN_THE_WAY;
    auto it = names.find(path);
    *created = it == names.end();
    if (*created) {
      auto n = std::make_shared<node>();
      n->index = next_index++;
      n->mode = 0600;
      it = names.emplace(path, n).first;
    }
    if (it->second->kind == node::LINK) return refused(why, "a symbolic link, not a regular file");
    if (it->second->kind == node::FOLDER) return refused(why, "Is a directory");
    *file = std::make_unique<open_file>(*this, path, it->second, false);
    return FS_DONE;
  }
  bool stop_requested() override { return stop; }
  // No time passes: the call is announced, so that a test can have the
  // scanner finish its line meanwhile.
  void pause(unsigned) override { call("pause", "", nullptr); }
};

#endif
