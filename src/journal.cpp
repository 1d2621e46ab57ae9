#include "journal.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

const char kMarkerName[] = "OM_UNDO.RUN";
const char kNewLogName[] = "OM_UNDO.NEW";
const char kTakenUpName[] = "OM_UNDO.TMP";
const char kBackupName[] = "virus.old";

namespace {

const char kHeader[] = "om_undo journal 1";

std::string id_text(const file_id& id) {
  return std::to_string(id.volume) + " " + std::to_string(id.index);
}

// A step's line: its word and a file's identity, then a size or a path.
std::string step_line(const char* word, const file_id& id) {
  return std::string(word) + " " + id_text(id) + "\n";
}
std::string step_line(const char* word, const file_id& id, uint64_t size) {
  return std::string(word) + " " + id_text(id) + " " + std::to_string(size) + "\n";
}
std::string step_line(const char* word, const file_id& id, const std::string& path) {
  return std::string(word) + " " + id_text(id) + " " + path + "\n";
}

bool known_log(const std::string& name) { return name == "action.log" || name == "virus.id"; }

// Reads "VOLUME INDEX" and, with `size`, " SIZE" from `in`.
bool read_id(std::istringstream& in, file_id* id, uint64_t* size = nullptr) {
  in >> id->volume >> id->index;
  if (size) in >> *size;
  return !in.fail();
}

}  // namespace

int parse_journal(const std::string& text, journal_state* s) {
  *s = journal_state();
  if (text.empty()) return 1;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  // A marker of the version before journals named the log, and copies by
  // name alone: those are never deleted, as nothing says they are the
  // files that version made.
  const bool older = known_log(line);
  if (older) {
    s->phase = journal_state::HANDED;
    s->log_name = line;
  } else if (line != kHeader) {
    return 0;
  }
  while (std::getline(lines, line)) {
    if (lines.eof()) break;  // a line cut short by a kill: it says nothing
    if (older && line.compare(0, 6, "copy: ") == 0) continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    bool ok = true;
    if (key == "log" && !older) {
      in >> s->log_name;
      ok = known_log(s->log_name);
    } else if (key == "handed" && !older) {
      ok = read_id(in, &s->handed, &s->handed_size);
      s->identified = true;
      s->phase = journal_state::HANDED;
    } else if (key == "fold") {
      ok = read_id(in, &s->fold_log, &s->fold_size);
      s->folding = true;
    } else if (key == "folded") {
      s->folding = false;
    } else if (key == "placing") {
      ok = read_id(in, &s->new_log);
      s->phase = journal_state::PLACING;
      s->folding = false;
    } else if (key == "append") {
      ok = read_id(in, &s->append_log, &s->append_size);
      s->appending = true;
    } else if (key == "copying" && !older) {
      // A copy about to be made: no identity yet (see note_copy_to_come).
      std::string path;
      ok = in.get() == ' ' && std::getline(in, path) && !path.empty();
      if (ok) s->copies.emplace_back(path, file_id());
    } else if (key == "copy") {
      file_id id;
      ok = read_id(in, &id) && in.get() == ' ';
      std::string path;
      std::getline(in, path);
      ok = ok && !path.empty();
      if (ok) s->copies.emplace_back(path, id);
    } else {
      ok = false;
    }
    if (!ok) return 0;
  }
  // Every step names the log it belongs to.
  if (s->log_name.empty() && (s->identified || s->folding || s->appending ||
                              s->phase != journal_state::EMPTY || !s->copies.empty()))
    return 0;
  // Words cut short before the hand-over was recorded: nothing happened.
  if (s->phase == journal_state::EMPTY) *s = journal_state();
  return 1;
}

std::string journal_text(const journal_state& s) {
  if (s.phase == journal_state::EMPTY) return std::string();
  std::string text = std::string(kHeader) + "\nlog " + s.log_name + "\n";
  if (s.identified)
    text += step_line("handed", s.handed, s.handed_size);
  if (s.folding) text += step_line("fold", s.fold_log, s.fold_size);
  if (s.phase == journal_state::PLACING) text += step_line("placing", s.new_log);
  if (s.appending) text += step_line("append", s.append_log, s.append_size);
  for (const auto& copy : s.copies)
    text += copy.second == file_id() ? "copying " + copy.first + "\n"
                                     : step_line("copy", copy.second, copy.first);
  return text;
}

namespace {

// Whether the open marker can be believed; the reason in *why when not.
bool trusted(disk_file& marker, std::string* why) {
  file_info info;
  if (!marker.info(&info, why)) return false;
  const char* wrong = info.kind != file_info::REGULAR ? "it is not a regular file"
                      : info.links != 1               ? "it has other names (hard links)"
                      : !info.owner_trusted ? "it belongs to another user"
                                            : nullptr;
  if (wrong && why) *why = wrong;
  return !wrong;
}

int read_all(disk_file& f, std::string* text, std::string* why) {
  text->clear();
  char buf[4096];
  long n;
  while ((n = f.read(buf, sizeof buf, why)) > 0) text->append(buf, static_cast<size_t>(n));
  return n == 0;
}

}  // namespace

journal::lock_result journal::lock(std::string* why) {
  // The run that held it may have removed it between the open and the lock:
  // then this lock is on a file that no longer has the name.
  for (int tries = 0; tries < 10; ++tries) {
    bool created = false;
    std::unique_ptr<disk_file> f;
    const fs_result r = disk_.lock(kMarkerName, &f, &created, why);
    if (r == FS_IN_THE_WAY) return BUSY;
    if (r != FS_DONE) {
      // A link in the marker's place is no marker of this tool's.
      file_info there;
      return disk_.stat(kMarkerName, false, &there, nullptr) == FS_DONE &&
                     there.kind == file_info::LINK
                 ? UNTRUSTED
                 : FAILED;
    }
    file_info locked, named;
    if (!f->info(&locked, why)) return FAILED;
    if (disk_.stat(kMarkerName, false, &named, nullptr) != FS_DONE || named.id != locked.id)
      continue;
    if (!trusted(*f, why)) return UNTRUSTED;
    std::string text;
    if (!read_all(*f, &text, why)) return FAILED;
    if (!parse_journal(text, &state_)) {
      if (why) *why = "it says something this tool never writes";
      return UNTRUSTED;
    }
    // What a next step is written after: the last whole step, without the
    // copies' notes behind it or a line cut short by a kill.
    said_ = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      if (text.compare(at, 5, "copy ") != 0 && text.compare(at, 8, "copying ") != 0)
      said_ = end + 1;
    name_unsynced_ = created;
    left_copies_ = state_.copies;
    marker_ = std::move(f);
    return LOCKED;
  }
  if (why) *why = "the marker keeps changing";
  return FAILED;
}

journal::lock_result journal::peek(disk& d, journal_state* state, std::string* why) {
  *state = journal_state();
  std::unique_ptr<disk_file> f;
  const fs_result r = d.open_read(kMarkerName, &f, why);
  if (r == FS_NOT_FOUND) return LOCKED;
  if (r != FS_DONE) return UNTRUSTED;
  if (!trusted(*f, why)) return UNTRUSTED;
  std::string text;
  if (!read_all(*f, &text, why)) return FAILED;
  if (!parse_journal(text, state)) {
    if (why) *why = "it says something this tool never writes";
    return UNTRUSTED;
  }
  return LOCKED;
}

// Each step is a line added to what the marker says, never a rewrite: a
// kill in the middle of a write leaves the steps before it and a line cut
// short, which says nothing. The copies' notes after the last step go first.
int journal::write(const std::string& line, std::string* why) {
  state_.copies.clear();
  if (!marker_->truncate(said_, why) || !marker_->write(line.data(), line.size(), why) ||
      !marker_->sync(why))
    return 0;
  // A marker that says nothing yet tells a next run nothing, so a new one's
  // name reaches the disk with its first words, not before.
  if (name_unsynced_ && disk_.sync_folder_of(kMarkerName, why)) name_unsynced_ = false;
  said_ += line.size();
  return 1;
}

int journal::mark_handed(const std::string& log_name, const file_info& log, std::string* why) {
  if (!clear(why)) return 0;
  state_.phase = journal_state::HANDED;
  state_.log_name = log_name;
  state_.identified = true;
  state_.handed = log.id;
  state_.handed_size = log.size;
  return write(journal_text(state_), why);
}

int journal::mark_fold(const file_id& log, uint64_t backup_size, std::string* why) {
  state_.folding = true;
  state_.fold_log = log;
  state_.fold_size = backup_size;
  return write(step_line("fold", log, backup_size), why);
}

int journal::mark_folded(std::string* why) {
  state_.folding = false;
  return write("folded\n", why);
}

int journal::mark_placing(const file_id& new_log, std::string* why) {
  state_.phase = journal_state::PLACING;
  state_.folding = false;
  state_.new_log = new_log;
  return write(step_line("placing", new_log), why);
}

int journal::mark_append(const file_id& log, uint64_t size, std::string* why) {
  state_.appending = true;
  state_.append_log = log;
  state_.append_size = size;
  return write(step_line("append", log, size), why);
}

// Emptied: a kill meanwhile leaves either the old steps or nothing, and
// both are true of a run that is only starting.
int journal::clear(std::string* why) {
  state_ = journal_state();
  if (said_ == 0 && !name_unsynced_) return 1;
  if (!marker_->truncate(0, why) || !marker_->sync(why)) return 0;
  said_ = 0;
  return 1;
}

int journal::finish(std::string* why) {
  if (!marker_) return 1;
  // Removed while still locked: a run that opens it meanwhile finds the
  // lock, then that the name has gone, and tries again.
  int ok = marker_->remove(why);
  if (ok) disk_.sync_folder_of(kMarkerName, nullptr);
  std::string ignored;
  marker_->close(&ignored);
  marker_.reset();
  return ok;
}

void journal::note_copy_to_come(const std::string& path) {
  const std::string line = "copying " + path + "\n";
  if (marker_) marker_->write(line.data(), line.size(), nullptr);
}

void journal::note_copy(const std::string& path, const file_id& id) {
  // Not flushed: a next run finds it after this one was killed, though not
  // always after a power cut (when the copy may not be there either).
  const std::string line = step_line("copy", id, path);
  if (marker_) marker_->write(line.data(), line.size(), nullptr);
}

void journal::forget_copies() {
  if (marker_) marker_->truncate(said_, nullptr);
}
