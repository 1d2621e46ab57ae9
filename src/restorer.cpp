#include "restorer.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>

#include "ascii.h"
#include "journal.h"
#include "messages.h"
#include "record.h"

namespace {

const char kSameFile[] = "the source and the target are the same file";
const char kNotAFile[] = "not a regular file";
const char kNotAFileThere[] = "something other than a file is in its place";

// What a group may hold: enough to flush the disk in few calls, little
// enough that its lines reach the screen about a tenth of a second late at
// most.
const size_t kGroupFiles = 64;
const uint64_t kGroupBytes = uint64_t{64} << 20;
const auto kGroupTime = std::chrono::milliseconds(100);
// A file larger than this starts a group of its own (see joins_group).
const uint64_t kGroupJoinSize = uint64_t{8} << 20;
// The bytes a group's copies made at once may hold: its lines wait for
// them all.
const uint64_t kGroupLaterBytes = uint64_t{16} << 20;

// A kept name whose stem is longer than this may be cut to it, should the
// whole be too long a name.
const size_t kShortBase = 64;
// The longest name most file systems take (bytes on Linux; UTF-16 units on
// Windows, never more than an ANSI name's bytes).
const size_t kLongestName = 255;
// A file in the way is kept as "NAME (1)" up to "NAME (999)".
const int kKeptNames = 999;

// The files this tool itself uses in the log's folder, besides its
// temporary copies (temporary_shape) and the record's other names
// (other_record_shape).
const char* const kOwnNames[] = {"action.log", "virus.id",   kBackupName, kMarkerName,
                                 kNewLogName,  kTakenUpName, kRecordName, kTableName};

}  // namespace

void folder_flushes::add(const std::string& path, uint64_t volume, bool arrival) {
  std::string name = folder_of(path);
  for (folder& f : folders_) {
    if (f.name != name) continue;
    f.arrival = f.arrival || arrival;
    return;
  }
  if (folders_.size() < kFolders) {
    folders_.push_back({std::move(name), path, volume, arrival});
    return;
  }
  if (volume == kUnknownVolume || !whole_flush_reaches(volume, path)) {
    // Which file system to flush cannot be told, or a flush of it would
    // not reach its disk: this folder, now, if a file arrived there; with
    // the rest, after those, if one left.
    if (!arrival) {
      left_.emplace(std::move(name), path);  // once for each folder
      return;
    }
    if (holding_) {
      held_.emplace(std::move(name), path);  // once for each folder
      return;
    }
    std::string why;
    if (!disk_.sync_folder_of(path, &why) && failed_.empty()) failed_ = why;
    return;
  }
  if (!volume_listed(volume)) volumes_.emplace_back(volume, path);
}

std::vector<std::string> folder_flushes::take_held() {
  std::vector<std::string> paths;
  paths.reserve(held_.size());
  for (auto& h : held_) paths.push_back(std::move(h.second));
  held_.clear();
  return paths;
}

void folder_flushes::renamed(const std::string& from, const std::string& to, uint64_t volume) {
  add(to, volume, true);
  // A rename within one folder changes that folder alone.
  if (folder_of(from) != folder_of(to)) add(from, volume, false);
}

bool folder_flushes::whole_flush_reaches(uint64_t volume, const std::string& path) {
  for (const auto& v : asked_)
    if (v.first == volume) return v.second;
  // One that cannot be told is flushed folder by folder: that reaches any.
  const bool reaches = disk_.takes_file_system_flush(path, nullptr) == 1;
  asked_.emplace_back(volume, reaches);
  return reaches;
}

bool folder_flushes::volume_listed(uint64_t volume) const {
  return std::any_of(volumes_.begin(), volumes_.end(),
                     [volume](const auto& v) { return v.first == volume; });
}

int folder_flushes::flush(std::string* why) {
  std::string failed;
  failed.swap(failed_);
  std::string w;
  // Those still held (a window cut short by a lack of memory).
  for (const auto& h : held_)
    if (!disk_.sync_folder_of(h.second, &w) && failed.empty()) failed = w;
  held_.clear();
  for (const auto& v : volumes_)
    if (!disk_.sync_file_system_of(v.second, &w) && failed.empty()) failed = w;
  for (const bool arrivals : {true, false}) {
    for (const folder& f : folders_)
      if (f.arrival == arrivals && (f.volume == kUnknownVolume || !volume_listed(f.volume)) &&
          !disk_.sync_folder_of(f.path, &w) && failed.empty())
        failed = w;
  }
  for (const auto& left : left_)
    if (!disk_.sync_folder_of(left.second, &w) && failed.empty()) failed = w;
  folders_.clear();
  volumes_.clear();
  left_.clear();
  if (failed.empty()) return 1;
  if (why) *why = failed;
  return 0;
}

restorer::restorer(disk& d, copy_notes* notes)
    : disk_(d), notes_(notes), copier_(d), random_(std::random_device{}()), folders_(d) {}

plan restorer::look(const std::string& from) {
  plan p;
  std::string why;
  switch (disk_.stat(from, false, &p.source, &why)) {
    case FS_DONE:
      p.state = p.source.kind == file_info::REGULAR ? PLAN_RESTORE : PLAN_NOT_A_FILE;
      if (p.state == PLAN_NOT_A_FILE) p.why = kNotAFile;
      return p;
    case FS_NOT_FOUND: {
      // Missing only when its folder is there (or a file stands where its
      // folder should be: nothing can be there then).
      const std::string folder = folder_of(from);
      file_info f;
      std::string folder_why;
      const fs_result r = disk_.stat(folder, true, &f, &folder_why);
      if (r == FS_DONE) {
        p.state = PLAN_MISSING;
        return p;
      }
      p.state = PLAN_UNREACHABLE;
      p.why = r == FS_NOT_FOUND ? "its folder " + folder + " is not there" : folder_why;
      return p;
    }
    case FS_UNTRUSTED_WAY:
      // Whatever is there, a link someone else could have put on the way
      // leads to it: nothing is taken from there.
      p.state = PLAN_REFUSED;
      p.why = why;
      return p;
    default:
      p.state = PLAN_UNREACHABLE;
      p.why = why;
      return p;
  }
}

namespace {

// Whether `a` and `b` are two entries of folders, not one entry spelt two
// ways ("q" and "./q", or through a link to its folder): deleting one then
// leaves the file under the other. Their names in two letter cases are told
// apart before (disk::one_name). When it cannot be told: no.
bool two_entries(disk& d, const std::string& a, const std::string& b) {
  file_info folder_a, folder_b;
  if (d.stat(folder_of(a), true, &folder_a, nullptr) != FS_DONE ||
      d.stat(folder_of(b), true, &folder_b, nullptr) != FS_DONE)
    return false;
  if (folder_a.id != folder_b.id) return true;
  return a.substr(beside(a, "").size()) != b.substr(beside(b, "").size());
}

// What is to be done about a file found at the old name: the same decision
// for the preview and for a restore that meets it.
plan_state decide_target(disk& d, bool move, const std::string& from, const std::string& to,
                         const file_info& there, std::string* why,
                         const std::function<int()>& same_bytes) {
  // The quarantined file's own name in another letter case, in a folder
  // that ignores case: a rename that changes only the case. Should the disk
  // be unable to tell, the name there may be the file itself, which a
  // comparison of bytes would take for a finished copy and delete: nothing
  // is done.
  const int one_name = d.one_name(from, to, why);
  if (one_name == 1) return PLAN_RESTORE;
  if (one_name < 0) return PLAN_BLOCKED;
  // Another name of the quarantined file itself. When the old name is
  // that file itself (a hard link: a move cut short between its link and its
  // unlink, a rename not yet on the disk when the power went, or made by
  // hand), the file is back already and only its quarantined name is left
  // to go. Through a link, moving or renaming onto it would destroy the
  // file.
  file_info source, target;
  if (d.stat(from, false, &source, nullptr) == FS_DONE &&
      d.stat(to, true, &target, nullptr) == FS_DONE && source.id == target.id) {
    if (there.kind == file_info::REGULAR && there.id == source.id && there.links > 1 &&
        two_entries(d, from, to))
      return PLAN_FINISH_COPY;
    *why = kSameFile;
    return PLAN_BLOCKED;
  }
  if (move && there.kind != file_info::REGULAR) {
    *why = kNotAFileThere;
    return PLAN_BLOCKED;
  }
  // A copy of this very file, put there by a run cut short before it could
  // delete the quarantined one: that restore is finished rather than a
  // second copy kept.
  if (same_bytes()) return PLAN_FINISH_COPY;
  if (move) return PLAN_RESTORE_KEEPING;
  *why = std::strerror(EEXIST);
  return PLAN_BLOCKED;
}

}  // namespace

plan restorer::plan_restore(bool move, const std::string& from, const std::string& to) {
  plan p = look(from);
  if (p.state != PLAN_RESTORE) return p;
  if (own_file(to, &p.why)) {
    p.state = PLAN_REFUSED;
    return p;
  }
  file_info there;
  std::string why;
  const fs_result r = disk_.stat(to, false, &there, &why);
  if (r == FS_UNTRUSTED_WAY) {
    p.state = PLAN_REFUSED;
    p.why = why;
  }
  if (r == FS_NOT_FOUND && folder_gone(to, &p.why)) p.state = PLAN_FOLDER_GONE;
  if (r != FS_DONE) return p;
  p.state = decide_target(disk_, move, from, to, there, &p.why,
                          [&] { return same_bytes(from, to); });
  if (p.state == PLAN_RESTORE_KEEPING && !name_to_keep(to, &p.kept, &p.why))
    p.state = PLAN_REFUSED;
  return p;
}

restore_outcome restorer::restore(bool move, const std::string& from, const std::string& to,
                                  const file_info& seen, bool grouped,
                                  const std::function<void()>& before_copy) {
  restore_outcome out;
  if (seen.kind != file_info::REGULAR) {
    out.why = kNotAFile;
    return out;
  }
  if (own_file(to, &out.why)) return out;
  return put_back(move, from, to, seen, grouped, before_copy);
}

namespace {

// `path` as Windows reads its last name: up to a stream's name (the first
// ":" in it, a drive's aside) and without its final dots and blanks. Where
// the system reads names otherwise, this only makes a path look like one of
// the tool's own files more often, never less.
std::string as_windows_names_it(const std::string& path) {
  const size_t last = path.find_last_of("/\\");
  const size_t start = last == std::string::npos ? 0 : last + 1;
  const bool drive = start == 0 && path.size() > 1 && path[1] == ':';
  std::string named = path.substr(0, path.find(':', drive ? 2 : start));
  while (named.size() > start && (named.back() == '.' || named.back() == ' ')) named.pop_back();
  return named;
}

// A name as a folder that ignores letter case compares it.
std::string upper_case(std::string name) {
  for (char& c : name) c = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

bool restorer::own_file(const std::string& path, std::string* why) {
  // The name first, which asks the disk nothing: most paths stop here.
  const std::string named = as_windows_names_it(path);
  const std::string name = upper_case(named.substr(beside(named, "").size()));
  std::string own;
  for (const char* n : kOwnNames)
    if (name == upper_case(n)) own = n;
  if (own.empty() && (temporary_shape(name) || other_record_shape(name))) own = name;
  if (own.empty()) return false;
  // Then the folder, by identity, so that every spelling of the log's
  // folder is caught ("./", "sub/..", its full path, a link to it). A folder
  // that is not there takes no file; one that cannot be told apart from the
  // log's is taken for it: a wrong refusal only keeps an entry in the log.
  file_info folder, here;
  const fs_result r = disk_.stat(folder_of(named), true, &folder, nullptr);
  if (r == FS_NOT_FOUND) return false;
  const file_id unknown;
  if (r == FS_DONE && folder.id != unknown && disk_.stat(".", true, &here, nullptr) == FS_DONE &&
      here.id != unknown && folder.id != here.id)
    return false;
  if (why) *why = text::own_file_place(own);
  return true;
}

bool restorer::folder_gone(const std::string& path, std::string* why) {
  const std::string folder = folder_of(path);
  file_info f;
  if (disk_.stat(folder, true, &f, nullptr) != FS_NOT_FOUND) return false;
  *why = "the folder " + folder + " is not there";
  return true;
}

bool restorer::renamed_already(const std::string& from, const std::string& to) {
  std::string stored;
  return disk_.one_name(from, to, nullptr) == 1 &&
         disk_.stored_name(to, &stored, nullptr) == FS_DONE &&
         stored == to.substr(beside(to, "").size());
}

fs_result restorer::rename_unless_known_apart(const std::string& from, const std::string& to,
                                              std::string* why) {
  std::pair<std::string, std::string> folders{folder_of(from), folder_of(to)};
  if (!apart_.empty() && apart_.count(folders)) return FS_OTHER_DEVICE;
  const fs_result r = rename_without_replacing(disk_, from, to, notes_, why);
  if (r == FS_OTHER_DEVICE) apart_.insert(std::move(folders));
  return r;
}

fs_result restorer::rename_in_window(const std::string& from, const std::string& to,
                                     std::string* why) {
  if (!apart_.empty() && apart_.count({folder_of(from), folder_of(to)})) return FS_OTHER_DEVICE;
  if (own_file(to, why)) return FS_FAILED;
  return rename_if_free(disk_, from, to, why);
}

void restorer::noted_from_window(const std::string& from, const std::string& to, uint64_t volume,
                                 fs_result renamed) {
  if (renamed == FS_DONE) {
    folders_.renamed(from, to, volume);
  } else if (renamed == FS_OTHER_DEVICE) {
    apart_.insert({folder_of(from), folder_of(to)});
  }
}

restore_outcome restorer::put_back(bool move, const std::string& from, const std::string& to,
                                   const file_info& seen, bool grouped,
                                   const std::function<void()>& before_copy) {
  const uint64_t volume = seen.id.volume;
  restore_outcome out;
  // Nothing in the way, the usual case: one rename that cannot replace
  // anything, not even another name of the same file.
  const fs_result r = rename_unless_known_apart(from, to, &out.why);
  if (r == FS_DONE) {
    folders_.renamed(from, to, volume);
    out.result = RESTORED;
    return out;
  }
  if (r == FS_NOT_FOUND) {
    // The file was there an instant ago: it is the old place's folder that
    // is not.
    folder_gone(to, &out.why);
  }
  if (r != FS_IN_THE_WAY && r != FS_OTHER_DEVICE) return out;
  file_info there;
  // Across file systems the rename says nothing of what is at the target:
  // with nothing there, a copy that never replaces anything, then the
  // quarantined file goes.
  if (disk_.stat(to, false, &there, nullptr) != FS_DONE) {
    if (r == FS_OTHER_DEVICE) return copy_back(move, from, to, seen, grouped, before_copy);
    return out;  // in the way, then gone: the operator may try again
  }
  switch (decide_target(disk_, move, from, to, there, &out.why,
                        [&] { return same_bytes(from, to); })) {
    case PLAN_FINISH_COPY:
      return finish_copied(from, volume, to, there.id.volume);
    case PLAN_RESTORE_KEEPING:
      break;
    default:
      return out;  // blocked: nothing is replaced
  }
  // A file is in the way of a move: very likely one put there after the
  // scanner emptied the place, so newer than the quarantined one. It is kept.
  if (r == FS_OTHER_DEVICE) return copy_back(true, from, to, seen, grouped, before_copy);
  fs_result how = FS_DONE;
  restore_outcome placed = put_in_place(from, to, volume, true, std::string(), folders_, &how);
  if (how != FS_OTHER_DEVICE) return placed;
  // The rename found the place taken before it could tell that it lies on
  // another file system (Windows does): the file kept aside has its name
  // back, and the copy keeps it aside again at its commit.
  apart_.insert({folder_of(from), folder_of(to)});
  return copy_back(true, from, to, seen, grouped, before_copy);
}

// The file at `to` already holds the bytes of `from`: `from` goes.
restore_outcome restorer::finish_copied(const std::string& from, uint64_t from_volume,
                                        const std::string& to, uint64_t to_volume) {
  restore_outcome out;
  if (!remove_file(disk_, from, &out.why)) {
    out.result = RESTORED_NOT_REMOVED;
    return out;
  }
  folders_.add(to, to_volume, true);
  folders_.add(from, from_volume, false);
  out.result = RESTORED;
  out.finished = true;
  return out;
}

// Gives `what` (the quarantined file, or its copy) the name `to`. With
// `keep` set, a file in the way is first given a name of its own beside it;
// should nothing come back after all, it gets its name back. `from` names
// the quarantined file when `what` is its copy, which goes when it cannot
// be put in place. `what` is on the file system `volume`; the folders
// changed go to `flushes`.
restore_outcome restorer::put_in_place(const std::string& what, const std::string& to,
                                       uint64_t volume, bool keep, const std::string& from,
                                       folder_flushes& flushes, fs_result* how) {
  restore_outcome out;
  fs_result r = rename_without_replacing(disk_, what, to, notes_, &out.why);
  if (r == FS_IN_THE_WAY && keep) {
    if (keep_aside(to, volume, flushes, &out.kept, &out.why))
      r = rename_without_replacing(disk_, what, to, notes_, &out.why);
  }
  if (how) *how = r;
  if (r != FS_DONE) {
    std::string ignored;
    if (!out.kept.empty() &&
        rename_without_replacing(disk_, out.kept, to, notes_, &ignored) == FS_DONE)
      out.kept.clear();
    if (!from.empty()) remove_file(disk_, what, nullptr);
    out.result = RESTORE_FAILED;
    return out;
  }
  if (from.empty())
    flushes.renamed(what, to, volume);
  else
    flushes.add(to, volume, true);
  out.result = RESTORED;
  return out;
}

int restorer::create_copy(const std::string& to, staged* s) {
  for (int tries = 0; tries < 100; ++tries) {
    s->temp = beside(to, temporary_name());
    if (notes_) notes_->note_copy_to_come(s->temp, s->from);
    const fs_result r = disk_.create_exclusive(s->temp, &s->copy, &s->outcome.why);
    if (r == FS_IN_THE_WAY) continue;
    if (r != FS_DONE) return 0;
    file_info made;
    if (!s->copy->info(&made, nullptr)) return 1;
    s->volume = made.id.volume;
    // Named in the journal only now that it is this run's own file, so that
    // a next run deletes nothing else under its name.
    if (notes_) notes_->note_copy(s->temp, made.id);
    return 1;
  }
  s->outcome.why = "no free temporary name beside the target";
  return 0;
}

// The quarantined file's bytes into the copy made for it: 1, or 0 with the
// reason in the outcome.
int restorer::copy_bytes(staged& s, const copy_progress& progress) {
  const bool volume_known = s.volume != folder_flushes::kUnknownVolume;
  return copier_.copy(s.from, *s.copy, volume_known ? &s.volume : nullptr, &s.source, progress,
                      &s.outcome.why);
}

bool restorer::still_copied(const std::string& from, const file_info& copied) {
  file_info now;
  return disk_.stat(from, false, &now, nullptr) == FS_DONE && now.id == copied.id &&
         now.size == copied.size && now.mtime == copied.mtime;
}

void restorer::delete_source(staged& s, restore_outcome* out) {
  // A quarantined file replaced after its copy (a new detection under the
  // same name) is not the file that came back: it stays.
  if (!still_copied(s.from, s.source)) {
    out->result = RESTORED_NOT_REMOVED;
    out->why = "it changed while it was copied";
    return;
  }
  if (!remove_file(disk_, s.from, &out->why)) {
    out->result = RESTORED_NOT_REMOVED;
    return;
  }
  // The copy's folder was flushed before: only the quarantine's is left.
  folders_.add(s.from, s.source.id.volume, false);
  out->result = RESTORED;
}

restore_outcome restorer::copy_back(bool move, const std::string& from, const std::string& to,
                                    const file_info& seen, bool grouped,
                                    const std::function<void()>& before_copy) {
  staged s;
  s.from = from;
  s.to = to;
  s.move = move;
  if (grouped && before_copy) before_copy();
  if (!create_copy(to, &s)) return s.outcome;
  // A small file that joins a group is copied with the group's others,
  // several at once (finish_group); meanwhile it is the file looked at a
  // moment ago. The group's first is copied now, its line on the screen
  // showing how far it is, as a file taken alone would.
  s.later = grouped && pool_ && !group_.empty() && seen.size <= kGroupJoinSize;
  if (s.later) {
    s.source = seen;
  } else if (!copy_bytes(s, progress_)) {
    s.copy.reset();
    remove_file(disk_, s.temp, nullptr);
    return s.outcome;
  }
  if (grouped) {
    if (group_.empty()) {
      group_started_ = now();
      group_bytes_ = 0;
      later_bytes_ = 0;
    }
    group_bytes_ += s.source.size;
    if (s.later) later_bytes_ += s.source.size;
    group_.push_back(std::move(s));
    restore_outcome pending;
    pending.result = RESTORE_PENDING;
    return pending;
  }
  restore_outcome out;
  if (!s.copy->sync(&out.why) || !s.copy->close(&out.why)) {
    s.copy.reset();
    remove_file(disk_, s.temp, nullptr);
    if (notes_) notes_->forget_copies();
    return out;
  }
  s.copy.reset();
  folder_flushes here(disk_);
  out = put_in_place(s.temp, to, s.volume, move, from, here);
  if (out.result == RESTORED) {
    // The copy's name must be on the disk before the quarantined file
    // goes. A folder the file system cannot flush counts as flushed; one
    // that fails to (an I/O error) keeps the quarantined file.
    if (here.flush(&out.why))
      delete_source(s, &out);
    else
      out.result = RESTORED_NOT_REMOVED;
  }
  if (notes_) notes_->forget_copies();
  return out;
}

bool restorer::group_full() const {
  return group_.size() >= kGroupFiles || group_bytes_ >= kGroupBytes ||
         later_bytes_ >= kGroupLaterBytes ||
         (!group_.empty() && now() - group_started_ >= kGroupTime);
}

bool restorer::joins_group(uint64_t size) const { return size <= kGroupJoinSize; }

bool restorer::touches_group(const std::string& from, const file_id& id,
                             const std::string& to) const {
  for (const staged& s : group_) {
    if (s.from == from || s.to == to || s.from == to || s.to == from) return true;
    // One quarantined file under two spellings is one file.
    if (s.source.id == id) return true;
  }
  return false;
}

std::vector<restore_outcome> restorer::finish_group() {
  std::vector<staged> items;
  items.swap(group_);
  later_bytes_ = 0;
  // 0. The copies left for now, several at once: each task copies one file
  // of its own into its own copy; only the disk is shared.
  std::vector<size_t> later;
  for (size_t k = 0; k < items.size(); ++k)
    if (items[k].later) later.push_back(k);
  if (!later.empty()) {
    pool_->run(later.size(), [&](size_t j) {
      staged& s = items[later[j]];
      s.copy_failed = !copy_bytes(s, copy_progress());
    });
  }
  // 1. The copies onto the disk: one flush per file system. A flush that
  // fails names no file, so then each of that file system's copies is
  // flushed on its own, to find the one that failed; so too where the
  // system has no flush of a whole file system, and where that flush does
  // not reach the disk (FUSE, a network file system: the disk says which).
  std::map<uint64_t, bool> volumes;
  for (staged& s : items) {
    if (s.copy_failed) {
      s.copy.reset();
      remove_file(disk_, s.temp, nullptr);
      s.outcome.result = RESTORE_FAILED;
      continue;
    }
    // A copy whose file system could not be told is flushed on its own.
    bool flushed = false;
    if (s.volume != folder_flushes::kUnknownVolume) {
      if (!volumes.count(s.volume))
        volumes[s.volume] = disk_.takes_file_system_flush(s.temp, nullptr) == 1 &&
                            s.copy->sync_volume(nullptr) == 1;
      flushed = volumes[s.volume];
    }
    if (!flushed && !s.copy->sync(&s.outcome.why)) s.outcome.result = RESTORE_PENDING;
    std::string why;
    if (!s.copy->close(&why) && s.outcome.result != RESTORE_PENDING) {
      s.outcome.why = why;
      s.outcome.result = RESTORE_PENDING;
    }
    s.copy.reset();
    // RESTORE_PENDING here marks a copy that failed: it goes.
    if (s.outcome.result == RESTORE_PENDING) {
      s.outcome.result = RESTORE_FAILED;
      remove_file(disk_, s.temp, nullptr);
    } else {
      s.outcome.result = RESTORED_NOT_REMOVED;  // flushed, not yet in place
    }
  }
  // 2. Each copy under its name (a file in the way kept aside only now),
  // then the names onto the disk, each folder flushed once (or, past a
  // few, its file system).
  folder_flushes folders(disk_);
  for (staged& s : items) {
    if (s.outcome.result == RESTORE_FAILED) continue;
    s.outcome = put_in_place(s.temp, s.to, s.volume, s.move, s.from, folders);
  }
  // A flush that fails (an I/O error; a folder the file system cannot
  // flush counts as flushed) keeps the group's quarantined files, with the
  // reason: the names of their copies may not be on the disk.
  std::string unflushed;
  const bool flushed = folders.flush(&unflushed);
  // 3. Only now do the quarantined files go.
  for (staged& s : items) {
    if (s.outcome.result != RESTORED) continue;
    if (flushed) {
      delete_source(s, &s.outcome);
    } else {
      s.outcome.result = RESTORED_NOT_REMOVED;
      s.outcome.why = unflushed;
    }
  }
  if (notes_) notes_->forget_copies();
  std::vector<restore_outcome> outcomes;
  outcomes.reserve(items.size());
  for (staged& s : items) outcomes.push_back(std::move(s.outcome));
  return outcomes;
}

namespace {

// A name's stem and extension: "budget" and ".xls". A leading dot is no
// extension's; nor is a long tail after the last dot.
std::pair<std::string, std::string> stem_and_extension(const std::string& base) {
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0 || base.size() - dot > 16) return {base, ""};
  return {base.substr(0, dot), base.substr(dot)};
}

// The n-th name for a file kept aside: "budget (1).xls" beside
// "budget.xls", as the operator's system names a second copy, so that its
// extension, and what opens it, stays.
std::string kept_name(const std::string& folder, const std::pair<std::string, std::string>& name,
                      int n) {
  return folder + name.first + " (" + std::to_string(n) + ")" + name.second;
}

}  // namespace

int restorer::name_to_keep(const std::string& path, std::string* kept, std::string* why) {
  const std::string folder = beside(path, "");
  auto name = stem_and_extension(path.substr(folder.size()));
  file_info self;
  const bool have_self = disk_.stat(path, false, &self, nullptr) == FS_DONE;
  bool shortened = false;
  for (int n = 1; n <= kKeptNames;) {
    *kept = kept_name(folder, name, n);
    // A name too long for the file system is not asked about: the disk may
    // call it free, or (wine cuts such a name short) find the file itself.
    fs_result r = FS_FAILED;
    std::string not_made = std::strerror(ENAMETOOLONG);
    file_info there;
    if (kept->size() - folder.size() <= kLongestName)
      r = disk_.stat(*kept, false, &there, &not_made);
    if (r == FS_NOT_FOUND) return 1;
    // Another file has that name: the next number.
    if (r == FS_DONE && !(have_self && there.id == self.id)) {
      ++n;
      continue;
    }
    // The name cannot be made, or leads to the file itself: once more from
    // (1), the stem cut short, never inside a character of several bytes.
    if (shortened || name.first.size() <= kShortBase) {
      kept->clear();
      *why = r == FS_DONE ? std::strerror(EEXIST) : not_made;
      return 0;
    }
    size_t cut = kShortBase;
    while (cut > 0 && (static_cast<unsigned char>(name.first[cut]) & 0xC0) == 0x80) --cut;
    name.first.resize(cut);
    shortened = true;
    n = 1;
  }
  kept->clear();
  *why = text::no_name_to_keep(kKeptNames);
  return 0;
}

int restorer::keep_aside(const std::string& path, uint64_t volume, folder_flushes& flushes,
                         std::string* kept, std::string* why) {
  // The name the question and the preview announced, unless another
  // program takes it in between: then the next free one, a few times.
  for (int tries = 0; tries < 10 && name_to_keep(path, kept, why); ++tries) {
    if (notes_) notes_->note_kept_aside(path, *kept);
    const fs_result r = rename_without_replacing(disk_, path, *kept, notes_, why);
    if (r == FS_DONE) {
      flushes.add(path, volume, true);
      return 1;
    }
    if (r != FS_IN_THE_WAY) break;
  }
  kept->clear();
  return 0;
}

int restorer::same_bytes(const std::string& a, const std::string& b) {
  std::unique_ptr<disk_file> fa, fb;
  if (disk_.open_read(a, &fa, nullptr) != FS_DONE || disk_.open_read(b, &fb, nullptr) != FS_DONE)
    return 0;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    const long na = fa->read(ba.data(), ba.size(), nullptr);
    if (na < 0) return 0;
    long nb = 0;
    while (nb < na) {  // as much of b as was read of a
      const long n = fb->read(bb.data() + nb, static_cast<size_t>(na - nb), nullptr);
      if (n <= 0) return 0;
      nb += n;
    }
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return 0;
    if (na == 0) return fb->read(bb.data(), 1, nullptr) == 0;
  }
}

void restorer::flush_restores() { folders_.flush(); }

std::string restorer::temporary_name() {
  char name[16];
  std::snprintf(name, sizeof name, "OMU%05u.TMP", static_cast<unsigned>(random_() % 100000));
  return name;
}

bool restorer::temporary_shape(const std::string& name) {
  const std::string base = name.substr(beside(name, "").size());
  if (base.size() != 12 || base.compare(0, 3, "OMU") != 0 || base.compare(8, 4, ".TMP") != 0)
    return false;
  for (size_t i = 3; i < 8; ++i)
    if (base[i] < '0' || base[i] > '9') return false;
  return true;
}
