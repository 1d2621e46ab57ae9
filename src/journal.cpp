#include "journal.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "trusted_file.h"

const char kMarkerName[] = "OM_UNDO.RUN";
const char kNewLogName[] = "OM_UNDO.NEW";
const char kTakenUpName[] = "OM_UNDO.TMP";
const char kJoinedName[] = "OM_UNDO.ADD";
const char kBackupName[] = "virus.old";

namespace {

const char kHeader[] = "om_undo journal 2";
const char kOlderHeader[] = "om_undo journal 1";

std::string id_text(const file_id& id) {
  return std::to_string(id.volume) + " " + std::to_string(id.index);
}
std::string content_text(const content_id& c) {
  return std::to_string(c.size) + " " + std::to_string(c.hash);
}

// A line as it is written: its words, then " ~" and a check of them, so
// that a line a kill cut short is known for one wherever it stands.
uint32_t check_of(std::string_view words) {
  uint32_t h = 2166136261u;
  for (const char c : words) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}
std::string checked(const std::string& words) {
  char check[16];
  std::snprintf(check, sizeof check, " ~%08x\n", static_cast<unsigned>(check_of(words)));
  return words + check;
}
// The words of a checked line (without its "\n"), or false when it was cut
// short.
bool words_of(const std::string& line, std::string* words) {
  const size_t n = line.size();
  if (n < 10 || line.compare(n - 10, 2, " ~") != 0) return false;
  unsigned check = 0;
  if (std::sscanf(line.c_str() + n - 8, "%8x", &check) != 1) return false;
  *words = line.substr(0, n - 10);
  return check == check_of(*words);
}

bool known_log(const std::string& name) { return name == "action.log" || name == "virus.id"; }

// Reads "VOLUME INDEX" and, with `size`, " SIZE" from `in`.
bool read_id(std::istringstream& in, file_id* id, uint64_t* size = nullptr) {
  in >> id->volume >> id->index;
  if (size) in >> *size;
  return !in.fail();
}
bool read_content(std::istringstream& in, content_id* c) {
  in >> c->size >> c->hash;
  return !in.fail();
}
bool read_index(std::istringstream& in, size_t* index) {
  uint64_t i = 0;
  in >> i;
  *index = static_cast<size_t>(i);
  return !in.fail();
}
// The rest of the line after one blank: a path or a volume's name.
bool read_rest(std::istringstream& in, std::string* rest) {
  if (in.get() != ' ') return false;
  std::getline(in, *rest);
  return !rest->empty();
}

// A change of letter case begun: the latest note for each name in between
// holds.
void note_respelling_in(journal_state* s, const respelling& r) {
  const std::string temp = respelling_temp(r);
  auto& notes = s->respellings;
  notes.erase(std::remove_if(notes.begin(), notes.end(),
                             [&](const respelling& o) { return respelling_temp(o) == temp; }),
              notes.end());
  notes.push_back(r);
}

// Its note, in lines of their own (without their line ends).
std::vector<std::string> respelling_lines(const respelling& r) {
  const content_id head = r.head_known ? r.head : content_id();
  std::vector<std::string> lines = {"respelling " + std::to_string(r.step) + " " + id_text(r.id) +
                                    " " + std::to_string(r.size) + " " + content_text(head) +
                                    " " + r.from};
  if (!r.to.empty()) lines.push_back("as " + r.to);
  return lines;
}

// One step's words, read into *s: 1, or 0 when it is none this tool writes.
// `older`: a marker of the version before checked lines (and, with
// `oldest`, before journals named the log).
int read_step(const std::string& line, journal_state* s, bool older, bool oldest) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  if (key == "log" && !oldest) {
    in >> s->log_name;
    return known_log(s->log_name);
  }
  if (key == "handed" && !oldest) {
    s->identified = true;
    s->phase = journal_state::HANDED;
    if (!read_id(in, &s->handed, &s->handed_size)) return 0;
    if (older || in.eof()) return 1;
    s->read_known = true;
    return read_content(in, &s->read);
  }
  if (key == "drive" && !older) {
    std::string letter, volume;
    in >> letter;
    if (letter.size() != 1 || !(letter[0] == '-' || (letter[0] >= 'A' && letter[0] <= 'Z')) ||
        !read_rest(in, &volume))
      return 0;
    s->drives.emplace_back(volume, letter[0]);
    return 1;
  }
  if (key == "fold") {
    s->folding = true;
    s->backup_known = false;
    return read_id(in, &s->fold_log, &s->fold_size);
  }
  if (key == "backup" && !older) {
    s->backup_known = true;
    return read_content(in, &s->backup);
  }
  if (key == "folded") {
    s->folding = false;
    return 1;
  }
  if (key == "placing") {
    s->phase = journal_state::PLACING;
    s->folding = false;
    s->merging = false;
    if (!read_id(in, &s->new_log)) return 0;
    if (older) return 1;
    s->new_known = true;
    return read_content(in, &s->new_content);
  }
  if (key == "merge" && !older) {
    s->merging = s->merge_pending = true;
    file_id ignored;
    return read_id(in, &ignored);
  }
  if (key == "merged" && !older) {
    s->merging = s->merge_pending = false;
    return 1;
  }
  if (key == "append" && older) {
    s->appending = true;
    return read_id(in, &s->append_log, &s->append_size);
  }
  if (key == "copying" && !older) {
    // A copy about to be made: no identity yet (see note_copy_to_come).
    std::string path;
    if (!read_rest(in, &path)) return 0;
    s->copies.emplace_back(path, file_id());
    return 1;
  }
  if (key == "copy") {
    file_id id;
    std::string path;
    if (!read_id(in, &id) || !read_rest(in, &path)) return 0;
    s->copies.emplace_back(path, id);
    return 1;
  }
  if (key == "from" && !older) {
    // The file the copy noted last is made from.
    std::string source;
    if (s->copies.empty() || !read_rest(in, &source)) return 0;
    s->copy_sources[s->copies.back().first] = source;
    return 1;
  }
  if (key == "aside" && !older) return read_rest(in, &s->aside);
  if (key == "kept-as" && !older) {
    std::string kept;
    if (s->aside.empty() || !read_rest(in, &kept)) return 0;
    s->kept_aside[s->aside] = kept;
    return 1;
  }
  if (key == "respelling" && !older) {
    respelling r;
    in >> r.step;
    if (in.fail() || r.step < 0 || r.step >= kRespellingNames || !read_id(in, &r.id)) return 0;
    in >> r.size;
    if (in.fail() || !read_content(in, &r.head) || !read_rest(in, &r.from)) return 0;
    r.head_known = r.head.size > 0;
    note_respelling_in(s, r);
    return 1;
  }
  if (key == "as" && !older) {
    // The new spelling of the change noted last.
    if (s->respellings.empty() || !read_rest(in, &s->respellings.back().to)) return 0;
    return 1;
  }
  if (key == "settled" && !older) {
    s->copies.clear();
    s->copy_sources.clear();
    return 1;
  }
  size_t index = 0;
  if (!older && (key == "drop" || key == "keep" || key == "restore" || key == "all")) {
    if (!read_index(in, &index)) return 0;
    if (key == "drop") s->dropped.insert(index);
    if (key == "keep") s->kept.insert(index);
    if (key == "restore") s->restoring.insert(index);
    if (key == "all" && !(s->all && s->all_from >= index)) {
      s->all = true;
      s->all_from = index;
    }
    return 1;
  }
  if (key == "reset" && !older) {
    *s = journal_state();
    return 1;
  }
  return 0;
}

// Whether a marker says anything a next run must act on.
bool says_something(const journal_state& s) {
  return s.identified || s.folding || s.appending || s.phase != journal_state::EMPTY ||
         !s.copies.empty() || !s.respellings.empty();
}

// A marker of the versions before checked lines: each line whole up to the
// last, whose cut words say nothing.
int parse_older(const std::string& text, journal_state* s) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  // A marker of the version before journals named the log, and copies by
  // name alone: those are never deleted, as nothing says they are the
  // files that version made.
  const bool oldest = known_log(line);
  if (oldest) {
    s->phase = journal_state::HANDED;
    s->log_name = line;
  } else if (line != kOlderHeader) {
    return 0;
  }
  s->older = true;
  while (std::getline(lines, line)) {
    if (lines.eof()) break;  // a line cut short by a kill: it says nothing
    if (oldest && line.compare(0, 6, "copy: ") == 0) continue;
    if (!read_step(line, s, true, oldest)) return 0;
  }
  return 1;
}

}  // namespace

int parse_journal(const std::string& text, journal_state* s) {
  *s = journal_state();
  if (text.empty()) return 1;
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) {
    if (!parse_older(text, s)) return 0;
  } else {
    bool header = false;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string words;
      if (!words_of(text.substr(at, end - at), &words)) continue;  // cut short by a kill
      if (!header) {
        if (words != kHeader) return 0;
        header = true;
        continue;
      }
      // Copies are settled by "settled" (their group finished, or a take-up
      // deleted those left) and by the new log being whole, which comes
      // after every group; no other step says anything of them (a take-up
      // cut short after joining the scanner's log still has them to delete).
      if (words.compare(0, 8, "placing ") == 0) s->copies.clear();
      if (!read_step(words, s, false, false)) return 0;
    }
  }
  // Every step names the log it belongs to.
  if (s->log_name.empty() && says_something(*s)) return 0;
  // Words cut short before the hand-over was recorded: nothing happened.
  if (s->phase == journal_state::EMPTY) *s = journal_state();
  return 1;
}

namespace {

std::vector<std::string> step_words(const journal_state& s) {
  std::vector<std::string> w;
  if (s.phase == journal_state::EMPTY) return w;
  w.push_back("log " + s.log_name);
  for (const auto& d : s.drives) w.push_back(std::string("drive ") + d.second + " " + d.first);
  if (s.identified)
    w.push_back("handed " + id_text(s.handed) + " " + std::to_string(s.handed_size) +
                (s.read_known ? " " + content_text(s.read) : std::string()));
  for (const size_t i : s.dropped) w.push_back("drop " + std::to_string(i));
  for (const size_t i : s.kept) w.push_back("keep " + std::to_string(i));
  for (const size_t i : s.restoring) w.push_back("restore " + std::to_string(i));
  if (s.all) w.push_back("all " + std::to_string(s.all_from));
  if (s.folding) w.push_back("fold " + id_text(s.fold_log) + " " + std::to_string(s.fold_size));
  if (s.backup_known) w.push_back("backup " + content_text(s.backup));
  if (s.phase == journal_state::PLACING)
    w.push_back("placing " + id_text(s.new_log) + " " + content_text(s.new_content));
  for (const auto& copy : s.copies)
    w.push_back(copy.second == file_id() ? "copying " + copy.first
                                         : "copy " + id_text(copy.second) + " " + copy.first);
  for (const respelling& r : s.respellings)
    for (const std::string& line : respelling_lines(r)) w.push_back(line);
  return w;
}

}  // namespace

std::string journal_text(const journal_state& s) {
  const std::vector<std::string> words = step_words(s);
  if (words.empty()) return std::string();
  std::string text = checked(kHeader);
  for (const std::string& w : words) text += checked(w);
  return text;
}

namespace {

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
    // One this run has just made is its own, whatever owner the file system
    // gives it (a share that maps users to its own accounts, NFS squashing
    // root): refused, it would stand in the way of every run after.
    if (!created && !trusted_file(*f, why)) return UNTRUSTED;
    std::string text;
    if (!read_all(*f, &text, why)) return FAILED;
    if (!parse_journal(text, &state_)) {
      if (why) *why = "it says something this tool never writes";
      return UNTRUSTED;
    }
    left_ = state_;
    name_unsynced_ = created;
    marker_ = std::move(f);
    fresh_ = text.compare(0, sizeof kHeader - 1, kHeader) != 0;
    cut_tail_ = !text.empty() && text.back() != '\n';
    if (fresh_ && !text.empty()) {
      // A marker of an earlier version: said again in this one's words, once.
      const std::string now = journal_text(state_);
      if (!marker_->truncate(0, why) || !marker_->write(now.data(), now.size(), why) ||
          !marker_->sync(why))
        return FAILED;
      fresh_ = now.empty();
      cut_tail_ = false;
    }
    return LOCKED;
  }
  if (why) *why = "the marker keeps changing";
  return FAILED;
}

journal::lock_result journal::peek(disk& d, journal_state* state, std::string* why) {
  *state = journal_state();
  // A run holds the marker while it works: what it says then is that run's
  // steps so far, not what a next run would find.
  const fs_result held = d.held(kMarkerName, why);
  if (held == FS_IN_THE_WAY) return BUSY;
  if (held == FS_NOT_FOUND) return LOCKED;
  std::unique_ptr<disk_file> f;
  const fs_result r = d.open_read(kMarkerName, &f, why);
  if (r == FS_NOT_FOUND) return LOCKED;
  if (r != FS_DONE) return UNTRUSTED;
  if (!trusted_file(*f, why)) return UNTRUSTED;
  std::string text;
  if (!read_all(*f, &text, why)) return FAILED;
  if (!parse_journal(text, state)) {
    if (why) *why = "it says something this tool never writes";
    return UNTRUSTED;
  }
  return LOCKED;
}

// Lines are only ever added, in one write each time: a kill in the middle
// of a write leaves the steps before it and a line cut short, which says
// nothing; the next line starts on a line of its own.
int journal::add(const std::string& words, bool flush, std::string* why) {
  std::string text;
  if (cut_tail_) text += "\n";
  if (fresh_) text += checked(kHeader);
  size_t at = 0;
  for (size_t end; (end = words.find('\n', at)) != std::string::npos; at = end + 1)
    text += checked(words.substr(at, end - at));
  if (!marker_) return 1;
  if (!marker_->write(text.data(), text.size(), why)) return 0;
  fresh_ = cut_tail_ = false;
  if (!flush) return 1;
  if (!marker_->sync(why)) return 0;
  // A marker that says nothing yet tells a next run nothing, so a new one's
  // name reaches the disk with its first words, not before.
  if (name_unsynced_ && disk_.sync_folder_of(kMarkerName, why)) name_unsynced_ = false;
  return 1;
}

int journal::mark_handed(const std::string& log_name, const file_info& log, const content_id& read,
                         const std::vector<std::pair<std::string, char>>& drives,
                         std::string* why) {
  const bool after_steps = state_.phase != journal_state::EMPTY;
  state_ = journal_state();
  state_.phase = journal_state::HANDED;
  state_.log_name = log_name;
  state_.identified = true;
  state_.handed = log.id;
  state_.handed_size = log.size;
  state_.read_known = true;
  state_.read = read;
  state_.drives = drives;
  std::string words = after_steps ? "reset\n" : "";
  for (const std::string& w : step_words(state_)) words += w + "\n";
  return add(words, true, why);
}

int journal::mark_fold(const file_id& log, uint64_t backup_size, std::string* why) {
  state_.folding = true;
  state_.backup_known = false;
  state_.fold_log = log;
  state_.fold_size = backup_size;
  return add("fold " + id_text(log) + " " + std::to_string(backup_size) + "\n", true, why);
}

int journal::mark_backup(const content_id& backup, std::string* why) {
  state_.backup_known = true;
  state_.backup = backup;
  return add("backup " + content_text(backup) + "\n", true, why);
}

int journal::mark_folded(std::string* why) {
  state_.folding = false;
  return add("folded\n", true, why);
}

int journal::mark_placing(const file_id& new_log, const content_id& content, std::string* why) {
  state_.phase = journal_state::PLACING;
  state_.folding = false;
  state_.merging = false;
  state_.new_log = new_log;
  state_.new_known = true;
  state_.new_content = content;
  state_.copies.clear();
  return add("placing " + id_text(new_log) + " " + content_text(content) + "\n", true, why);
}

int journal::mark_merge(const file_id& log, std::string* why) {
  state_.merging = state_.merge_pending = true;
  return add("merge " + id_text(log) + "\n", true, why);
}

int journal::mark_merged(std::string* why) {
  state_.merging = state_.merge_pending = false;
  return add("merged\n", true, why);
}

int journal::mark_answer(char answer, size_t index, bool flush, std::string* why) {
  return mark_answers(answer, {index}, flush, why);
}

int journal::mark_answers(char answer, const std::vector<size_t>& indices, bool flush,
                          std::string* why) {
  const char* word = answer == 'N' ? "drop" : answer == 'S' ? "keep" : answer == 'Y' ? "restore" : "all";
  std::string words;
  for (const size_t index : indices) {
    if (answer == 'N') state_.dropped.insert(index);
    if (answer == 'S') state_.kept.insert(index);
    if (answer == 'Y') state_.restoring.insert(index);
    if (answer == 'A') {
      state_.all = true;
      state_.all_from = index;
    }
    words += std::string(word) + " " + std::to_string(index) + "\n";
  }
  return words.empty() ? 1 : add(words, flush, why);
}

int journal::mark_drive(const std::string& volume, char letter, std::string* why) {
  state_.drives.emplace_back(volume, letter);
  return add(std::string("drive ") + letter + " " + volume + "\n", true, why);
}

// A kill meanwhile leaves either the old steps or none, and both are true
// of a run that is only starting.
int journal::clear(std::string* why) {
  if (state_.phase == journal_state::EMPTY && state_.copies.empty()) return 1;
  state_ = journal_state();
  return add("reset\n", true, why);
}

int journal::finish(std::string* why) {
  if (!marker_) return 1;
  // Removed while still locked: a run that opens it meanwhile finds the
  // lock, then that the name has gone, and tries again.
  int ok = remove_open_file(*marker_, why);
  if (ok) disk_.sync_folder_of(kMarkerName, nullptr);
  std::string ignored;
  marker_->close(&ignored);
  marker_.reset();
  return ok;
}

// Copies are noted without a flush: a next run finds them after this one
// was killed, though not always after a power cut (when the copy's name
// may not be on the disk either).
void journal::note_copy_to_come(const std::string& path, const std::string& source) {
  state_.copies.emplace_back(path, file_id());
  state_.copy_sources[path] = source;
  add("copying " + path + "\nfrom " + source + "\n", false, nullptr);
}

void journal::note_copy(const std::string& path, const file_id& id) {
  state_.copies.emplace_back(path, id);
  add("copy " + id_text(id) + " " + path + "\n", false, nullptr);
}

void journal::note_kept_aside(const std::string& path, const std::string& kept) {
  state_.kept_aside[path] = kept;
  add("aside " + path + "\nkept-as " + kept + "\n", false, nullptr);
}

// A change of letter case is noted on the disk before its first step: a
// power cut could otherwise keep the file's name in between and not the
// note that says whose it is.
void journal::note_respelling(const respelling& r) {
  note_respelling_in(&state_, r);
  std::string words;
  for (const std::string& line : respelling_lines(r)) words += line + "\n";
  add(words, true, nullptr);
}

void journal::forget_copies() {
  if (state_.copies.empty()) return;
  state_.copies.clear();
  state_.copy_sources.clear();
  add("settled\n", false, nullptr);
}
