#include "log_transaction.h"

#include <cstdint>
#include "file_mover.h"

// Reads the whole file `name` into *bytes: 1, 0 when there is none, -1 on
// an error (the reason in *why).
int read_whole(disk& d, const std::string& name, std::string* bytes, std::string* why) {
  bytes->clear();
  std::unique_ptr<disk_file> f;
  const fs_result r = d.open_read(name, &f, why);
  if (r == FS_NOT_FOUND) return 0;
  if (r != FS_DONE) return -1;
  char buf[1 << 16];
  long n;
  while ((n = f->read(buf, sizeof buf, why)) > 0) bytes->append(buf, static_cast<size_t>(n));
  return n == 0 ? 1 : -1;
}

namespace {

// How long the scanner is given to end a line it is writing before its log
// is taken aside: long enough for any scanner that is alive, short enough
// for an operator to wait.
const int kLineEndTries = 40;
const unsigned kLineEndPause = 50;  // ms

// `later` joined after `before` (the readable text of each): on a line of
// its own, and ending in a line end, so that no line is glued onto another
// and the next reader reads every one.
std::string joined(std::string_view before, std::string_view later) {
  std::string out(readable(before));
  const std::string_view add = readable(later);
  if (add.empty()) return out;
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out.append(add.data(), add.size());
  if (out.back() != '\n') out += "\r\n";
  return out;
}

// Whether the file `name` holds the bytes `c` (or begins with them, when
// `prefix` is set).
bool matches(disk& d, const std::string& name, const content_id& c, bool prefix) {
  std::string bytes, why;
  if (read_whole(d, name, &bytes, &why) != 1) return false;
  if (bytes.size() < c.size || (!prefix && bytes.size() != c.size)) return false;
  return content_of(std::string_view(bytes).substr(0, static_cast<size_t>(c.size))) == c;
}

std::string taken_up_in_the_way() {
  return std::string(kTakenUpName) + " is in the way, and not a log the last run was adding";
}

std::string new_log_gone(const std::string& log_name) {
  return std::string(kNewLogName) + " is gone, and " + log_name +
         " is not the new log the last run wrote";
}

// OM_UNDO.NEW is gone: whether that is because it was put in place, the
// log under its name being the new log the journal names (by its bytes, or
// by its number where they are not known).
bool placed_already(disk& d, const journal_state& s, const std::string& log_name) {
  file_info log;
  return d.stat(log_name, false, &log, nullptr) == FS_DONE &&
         ((s.new_known && matches(d, log_name, s.new_content, true)) ||
          (!s.new_known && log.id == s.new_log));
}

std::string new_log_changed() {
  return std::string(kNewLogName) + " is not the new log the last run wrote";
}

// What an older run's append of the new log `lines` to the scanner's log
// still lacks, that log (the file `scanners`) holding `now`: all of it, or
// what a kill left unwritten.
std::string older_append_missing(const journal_state& left, const std::string& now,
                                 const std::string& lines, const file_id& scanners) {
  const auto as_added = [](std::string_view before, std::string add) {
    if (!before.empty() && before.back() != '\n') add.insert(0, "\r\n");
    if (!add.empty() && add.back() != '\n') add += "\r\n";
    return add;
  };
  std::string missing = as_added(now, lines);
  if (scanners == left.append_log && now.size() >= left.append_size) {
    const size_t at = static_cast<size_t>(left.append_size);
    const std::string expected = as_added(std::string_view(now).substr(0, at), lines);
    const std::string written = now.substr(at);
    if (written.compare(0, expected.size(), expected) == 0)
      missing.clear();
    else if (expected.compare(0, written.size(), written) == 0)
      missing = expected.substr(written.size());
  }
  return missing;
}

}  // namespace

std::string_view readable(std::string_view bytes) {
  const size_t end = bytes.find('\x1a');
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

// --- The hand-over ------------------------------------------------------------

log_transaction::hand_over_result log_transaction::hand_over(
    const std::string& log_name, disk_file& log, const content_id& read,
    const std::vector<std::pair<std::string, char>>& drives, std::string* why) {
  file_info handed;
  if (!log.info(&handed, why)) return NOT_RENAMED;
  if (!journal_.mark_handed(log_name, handed, read, drives, why)) return NOT_JOURNALED;
  if (disk_.rename_replace(log_name, kBackupName, why) != FS_DONE) return NOT_RENAMED;
  disk_.sync_folder_of(kBackupName, why);
  return HANDED_OVER;
}

// --- What an earlier run left -----------------------------------------------

log_transaction::left_state log_transaction::what_is_left(disk& d, const journal_state& left,
                                                           std::string* why) {
  if (left.phase == journal_state::EMPTY) return LEFT_NOTHING;
  if (left.phase == journal_state::PLACING) return LEFT_PLACING;
  file_info log, backup;
  const bool log_there = d.stat(left.log_name, false, &log, nullptr) == FS_DONE;
  const fs_result r = d.stat(kBackupName, false, &backup, why);
  if (r == FS_DONE && backup.kind != file_info::REGULAR) {
    *why = "it is not a regular file";
    return LEFT_BACKUP_CHANGED;
  }
  if (r != FS_DONE && r != FS_NOT_FOUND) return LEFT_BACKUP_CHANGED;
  // Where the bytes read of the log are known, they decide, not numbers:
  // a file system may number its files anew (FAT), and give the log's
  // number to virus.old, or to a log the scanner started since. The log
  // still holding them was never handed over (and should virus.old hold
  // them too, the log has every line of it: nothing is lost); virus.old
  // holding them, or the join that replaced it, is taken up. By bytes only
  // where there were bytes: any file begins with none.
  if (left.read_known && left.read.size > 0) {
    if (r == FS_DONE && left.backup_known && matches(d, kBackupName, left.backup, true))
      return LEFT_TAKE_UP;
    if (log_there && matches(d, left.log_name, left.read, true)) return LEFT_NOT_HANDED;
    if (r == FS_NOT_FOUND) return LEFT_NO_BACKUP;
    if (matches(d, kBackupName, left.read, true)) return LEFT_TAKE_UP;
    *why = "it is another file now";
    return LEFT_BACKUP_CHANGED;
  }
  // Otherwise by identity: the log still under its name, the very file,
  // was never handed over.
  if (log_there && left.identified && log.id == left.handed) return LEFT_NOT_HANDED;
  if (r == FS_NOT_FOUND) return LEFT_NO_BACKUP;
  if (!left.identified) return LEFT_TAKE_UP;  // an older marker names no file
  if ((backup.id == left.handed && backup.size >= left.handed_size) ||
      (left.backup_known && matches(d, kBackupName, left.backup, true)))
    return LEFT_TAKE_UP;
  *why = "it is another file now";
  return LEFT_BACKUP_CHANGED;
}

// --- The scanner's new log ----------------------------------------------------

// Waits, a bounded time, for the last line of the scanner's log `name` to
// be ended, so that taking it aside cuts no line the scanner is writing.
// 1 when it is (or the log is gone), 0 when the wait ran out.
int log_transaction::wait_for_line_end(const std::string& name) {
  for (int tries = 0;; ++tries) {
    std::string bytes, why;
    if (read_whole(disk_, name, &bytes, &why) != 1) return 1;
    const std::string_view text = readable(bytes);
    if (text.empty() || text.back() == '\n') return 1;
    if (tries == kLineEndTries) return 0;
    disk_.pause(kLineEndPause);
  }
}

// Writes `bytes` into a new OM_UNDO.ADD with the owner, group and mode of
// `attributes_from`, flushed, its name too.
int log_transaction::write_joined(const std::string& bytes, const std::string& attributes_from,
                                  file_id* made, std::string* why) {
  std::string ignored;
  remove_file(disk_, kJoinedName, &ignored);  // a join cut short: made again
  std::unique_ptr<disk_file> out;
  if (disk_.create_exclusive(kJoinedName, &out, why) != FS_DONE) return 0;
  file_info info;
  const fs_result taken = disk_.take_attributes(attributes_from, *out, why);
  int ok = out->write(bytes.data(), bytes.size(), why) &&
           (taken == FS_DONE || taken == FS_NOT_FOUND) && out->sync(why) && out->info(&info, why);
  if (!out->close(why)) ok = 0;
  ok = ok && disk_.sync_folder_of(kJoinedName, why);
  if (!ok) remove_file(disk_, kJoinedName, &ignored);
  *made = info.id;
  return ok;
}

int log_transaction::join_to_backup(const std::string& log_name, std::string* why) {
  const journal_state& s = journal_.state();
  file_info tmp;
  if (s.folding && !(s.backup_known && matches(disk_, kBackupName, s.backup, false)) &&
      disk_.stat(kTakenUpName, false, &tmp, why) == FS_NOT_FOUND) {
    // Killed before its log was taken aside: the join starts again.
    if (!journal_.mark_folded(why)) return 0;
  }
  if (!s.folding) {
    file_info log, backup;
    const fs_result r = disk_.stat(log_name, false, &log, why);
    if (r == FS_NOT_FOUND) return 1;
    if (r != FS_DONE || disk_.stat(kBackupName, false, &backup, why) != FS_DONE) return 0;
    std::unique_ptr<disk_file> opened;  // only a log is taken aside
    if (disk_.open_read(log_name, &opened, why) != FS_DONE) return 0;
    opened.reset();
    if (disk_.stat(kTakenUpName, false, &tmp, nullptr) == FS_DONE) {
      *why = taken_up_in_the_way();
      return 0;
    }
    wait_for_line_end(log_name);
    if (!journal_.mark_fold(log.id, backup.size, why) ||
        rename_without_replacing(disk_, log_name, kTakenUpName, nullptr, why) != FS_DONE ||
        !disk_.sync_folder_of(kTakenUpName, why))
      return 0;
  }
  // virus.old and the scanner's lines joined in a new file that takes
  // virus.old's place, unless a run cut short got that far.
  if (!(s.backup_known && matches(disk_, kBackupName, s.backup, false))) {
    file_id made;
    if (!(s.backup_known && matches(disk_, kJoinedName, s.backup, false))) {
      std::string old_lines, lines;
      if (read_whole(disk_, kBackupName, &old_lines, why) != 1 ||
          read_whole(disk_, kTakenUpName, &lines, why) != 1)
        return 0;
      if (old_lines.size() > s.fold_size) old_lines.resize(static_cast<size_t>(s.fold_size));
      const std::string both = joined(old_lines, lines);
      if (!write_joined(both, kBackupName, &made, why) ||
          !journal_.mark_backup(content_of(both), why))
        return 0;
    }
    if (disk_.rename_replace(kJoinedName, kBackupName, why) != FS_DONE ||
        !disk_.sync_folder_of(kBackupName, why))
      return 0;
  }
  std::string ignored;
  remove_file(disk_, kTakenUpName, &ignored);
  return disk_.sync_folder_of(kTakenUpName, why) && journal_.mark_folded(why);
}

// --- The new log ----------------------------------------------------------------

int log_transaction::write_new_log(const std::function<int(disk_file&, std::string*)>& write,
                                   std::string* why) {
  std::string ignored;
  remove_file(disk_, kNewLogName, &ignored);  // a copy of entries virus.old holds
  remove_file(disk_, kJoinedName, &ignored);
  std::unique_ptr<disk_file> out;
  if (disk_.create_exclusive(kNewLogName, &out, why) != FS_DONE) return 0;
  hashing_file hashed(*out);
  file_info made;
  // The log's owner, group and mode (virus.old's by now), so that whoever
  // could write the old log can write the new; should virus.old be gone,
  // the new log keeps its owner's alone rather than be lost.
  const fs_result taken = disk_.take_attributes(kBackupName, *out, why);
  int ok = write(hashed, why) && (taken == FS_DONE || taken == FS_NOT_FOUND) && out->sync(why) &&
           out->info(&made, why);
  if (!out->close(why)) ok = 0;
  // Its name too must be on the disk before the journal names it: a next
  // run that found the journal but not the file would take the log as
  // placed, and its entries would be in no log.
  ok = ok && disk_.sync_folder_of(kNewLogName, why) &&
       journal_.mark_placing(made.id, hashed.seen(), why);
  if (!ok) remove_file(disk_, kNewLogName, &ignored);
  return ok;
}

// Ours, then the scanner's lines (newer), in OM_UNDO.ADD, which the journal
// then names as the new log.
int log_transaction::join_after_ours(std::string* why) {
  const journal_state& s = journal_.state();
  std::string ours, theirs;
  if (read_whole(disk_, kNewLogName, &ours, why) != 1 || read_whole(disk_, kTakenUpName, &theirs, why) != 1)
    return 0;
  if (s.new_known && content_of(ours) != s.new_content) {
    *why = new_log_changed();
    return 0;
  }
  const std::string both = joined(ours, theirs);
  file_id made;
  // The scanner's own log's owner and mode: it goes on writing to it.
  return write_joined(both, kTakenUpName, &made, why) &&
         journal_.mark_placing(made, content_of(both), why);
}

int log_transaction::place_new_log(const std::string& log_name, std::string* why) {
  for (int round = 0; round < 8; ++round) {
    const journal_state& s = journal_.state();
    if (s.appending) return finish_older_append(log_name, why);
    std::string ignored;
    file_info there;
    if (s.merging) {
      const fs_result r = disk_.stat(kTakenUpName, false, &there, why);
      if (r == FS_DONE) {
        if (!join_after_ours(why)) return 0;
      } else if (r != FS_NOT_FOUND || !journal_.mark_merged(why)) {
        return 0;  // not found: killed before it was taken aside
      }
      continue;
    }
    // A joined new log not yet under the new log's name.
    if (disk_.stat(kJoinedName, false, &there, nullptr) == FS_DONE) {
      if (s.new_known && matches(disk_, kJoinedName, s.new_content, false)) {
        if (disk_.rename_replace(kJoinedName, kNewLogName, why) != FS_DONE ||
            !disk_.sync_folder_of(kNewLogName, why))
          return 0;
      } else {
        remove_file(disk_, kJoinedName, &ignored);  // a join cut short before it was named
      }
    }
    if (s.merge_pending) {
      remove_file(disk_, kTakenUpName, &ignored);
      if (!disk_.sync_folder_of(kTakenUpName, why) || !journal_.mark_merged(why)) return 0;
    }
    const fs_result r = disk_.stat(kNewLogName, false, &there, why);
    if (r == FS_NOT_FOUND) {
      // Put in place already, the marker alone left: the log is that file.
      if (placed_already(disk_, s, log_name)) return 1;
      *why = new_log_gone(log_name);
      return 0;
    }
    if (r != FS_DONE) return 0;
    if (there.id != s.new_log &&
        !(s.new_known && matches(disk_, kNewLogName, s.new_content, false))) {
      *why = new_log_changed();
      return 0;
    }
    const fs_result placed = rename_without_replacing(disk_, kNewLogName, log_name, nullptr, why);
    if (placed == FS_DONE) return disk_.sync_folder_of(log_name, why);
    if (placed != FS_IN_THE_WAY) return 0;
    // The scanner has started a new log meanwhile: it is taken aside, at a
    // line's end, and joined after ours. Only a log: a link or a folder in
    // its place is left where it is, and the new log waits.
    file_info log;
    if (disk_.stat(log_name, false, &log, why) != FS_DONE) continue;
    std::unique_ptr<disk_file> opened;
    if (disk_.open_read(log_name, &opened, why) != FS_DONE) return 0;
    opened.reset();
    if (disk_.stat(kTakenUpName, false, &there, nullptr) == FS_DONE) {
      *why = taken_up_in_the_way();
      return 0;
    }
    wait_for_line_end(log_name);
    if (!journal_.mark_merge(log.id, why) ||
        rename_without_replacing(disk_, log_name, kTakenUpName, nullptr, why) != FS_DONE ||
        !disk_.sync_folder_of(kTakenUpName, why))
      return 0;
  }
  *why = "the scanner keeps starting a new " + log_name;
  return 0;
}

// A marker of the version before joins: it was appending the new log to the
// scanner's; what is there from the recorded size on is compared with what
// was to be appended, and only what is missing is added.
int log_transaction::finish_older_append(const std::string& log_name, std::string* why) {
  const journal_state& left = journal_.state();
  std::string lines, now;
  const int have_new = read_whole(disk_, kNewLogName, &lines, why);
  if (have_new == 0) return 1;  // placed: only the marker was left
  if (have_new < 0 || read_whole(disk_, log_name, &now, why) < 0) return 0;
  std::unique_ptr<disk_file> log;
  file_info scanners;
  if (disk_.open_append(log_name, &log, why) != FS_DONE || !log->info(&scanners, why)) return 0;
  const std::string missing = older_append_missing(left, now, lines, scanners.id);
  if (!missing.empty() &&
      (!log->write(missing.data(), missing.size(), why) || !log->sync(why)))
    return 0;
  if (!log->close(why)) return 0;
  return remove_file(disk_, kNewLogName, why);
}

// --- Changes of letter case cut short ----------------------------------------

std::vector<log_transaction::respelling_left> log_transaction::finish_respellings() {
  std::vector<respelling_left> left;
  for (const respelling& r : journal_.state().respellings) {
    // Only a name in between of the tool's own shape, beside the file, in
    // the folder of both its names, and still the very file noted.
    const std::string temp = respelling_temp(r);
    const std::string folder = beside(r.from, "");
    if (r.from.size() <= folder.size() || beside(temp, "") != folder ||
        (!r.to.empty() && (beside(r.to, "") != folder || r.to.size() <= folder.size())) ||
        !respelled_file(disk_, r, temp))
      continue;
    respelling_left failed{temp, r.to.empty() ? r.from : r.to, ""};
    bool done = false;
    for (const std::string& name : {r.to, r.from}) {
      if (name.empty()) continue;
      const fs_result named = rename_without_replacing(disk_, temp, name, nullptr, &failed.why);
      if (named == FS_DONE) {
        // On the disk before the journal that names it can go.
        disk_.sync_folder_of(name, nullptr);
        done = true;
        break;
      }
      if (named != FS_IN_THE_WAY) break;
    }
    if (!done) left.push_back(std::move(failed));
  }
  return left;
}

// --- What a take-up makes, for a preview -------------------------------------
//
// Each follows its step above decision for decision, and reads where the
// step would write.

namespace {

using part_list = std::vector<log_transaction::log_part>;

// Adds the file `name`, whole (or its first `up_to` bytes), as a part.
int add_part(disk& d, const std::string& name, part_list* parts, std::string* why,
             uint64_t up_to = UINT64_MAX) {
  std::string bytes;
  if (read_whole(d, name, &bytes, why) != 1) return 0;
  if (bytes.size() > up_to) bytes.resize(static_cast<size_t>(up_to));
  parts->push_back({name, std::move(bytes)});
  return 1;
}

// virus.old as join_to_backup leaves it.
int backup_parts(disk& d, const journal_state& s, part_list* parts, std::string* why) {
  const bool joined_already = s.backup_known && matches(d, kBackupName, s.backup, false);
  bool folding = s.folding;
  file_info tmp;
  if (folding && !joined_already && d.stat(kTakenUpName, false, &tmp, why) == FS_NOT_FOUND)
    folding = false;  // its log not yet taken aside: the join starts again
  if (!folding) {
    file_info log, backup;
    const fs_result r = d.stat(s.log_name, false, &log, why);
    if (r == FS_NOT_FOUND) return add_part(d, kBackupName, parts, why);
    if (r != FS_DONE || d.stat(kBackupName, false, &backup, why) != FS_DONE) return 0;
    if (d.stat(kTakenUpName, false, &tmp, nullptr) == FS_DONE) {
      *why = taken_up_in_the_way();
      return 0;
    }
    return add_part(d, kBackupName, parts, why) && add_part(d, s.log_name, parts, why);
  }
  if (joined_already) return add_part(d, kBackupName, parts, why);
  if (s.backup_known && matches(d, kJoinedName, s.backup, false))
    return add_part(d, kJoinedName, parts, why);
  return add_part(d, kBackupName, parts, why, s.fold_size) &&
         add_part(d, kTakenUpName, parts, why);
}

// The log as place_new_log puts it in place.
int new_log_parts(disk& d, const journal_state& s, part_list* parts, std::string* why) {
  const std::string& log_name = s.log_name;
  if (s.appending) {
    std::string lines, now;
    const int have_new = read_whole(d, kNewLogName, &lines, why);
    if (have_new < 0 || read_whole(d, log_name, &now, why) < 0) return 0;
    parts->push_back({log_name, now});
    if (have_new == 0) return 1;  // placed: only the marker was left
    file_info scanners;
    if (d.stat(log_name, false, &scanners, why) != FS_DONE) return 0;
    // What is added after a Ctrl+Z is where no reader reads.
    if (readable(now).size() == now.size())
      parts->push_back({kNewLogName, older_append_missing(s, now, lines, scanners.id)});
    return 1;
  }
  file_info there;
  fs_result taken_aside = FS_NOT_FOUND;
  if (s.merging) {
    taken_aside = d.stat(kTakenUpName, false, &there, why);
    if (taken_aside != FS_DONE && taken_aside != FS_NOT_FOUND) return 0;
  }
  if (taken_aside == FS_DONE) {
    // Ours, then the scanner's lines taken aside.
    std::string ours;
    if (read_whole(d, kNewLogName, &ours, why) != 1) return 0;
    if (s.new_known && content_of(ours) != s.new_content) {
      *why = new_log_changed();
      return 0;
    }
    parts->push_back({kNewLogName, std::move(ours)});
    if (!add_part(d, kTakenUpName, parts, why)) return 0;
  } else if (d.stat(kJoinedName, false, &there, nullptr) == FS_DONE && s.new_known &&
             matches(d, kJoinedName, s.new_content, false)) {
    if (!add_part(d, kJoinedName, parts, why)) return 0;
  } else {
    const fs_result r = d.stat(kNewLogName, false, &there, why);
    if (r == FS_NOT_FOUND) {
      // Put in place already, the marker alone left: the log is that file.
      if (placed_already(d, s, log_name)) return add_part(d, log_name, parts, why);
      *why = new_log_gone(log_name);
      return 0;
    }
    if (r != FS_DONE) return 0;
    if (there.id != s.new_log && !(s.new_known && matches(d, kNewLogName, s.new_content, false))) {
      *why = new_log_changed();
      return 0;
    }
    if (!add_part(d, kNewLogName, parts, why)) return 0;
  }
  // The scanner has started a new log meanwhile: joined after ours.
  file_info log;
  if (d.stat(log_name, false, &log, nullptr) != FS_DONE) return 1;
  return add_part(d, log_name, parts, why);
}

}  // namespace

int log_transaction::parts_left(disk& d, const journal_state& left, left_state state,
                                std::vector<log_part>* parts, std::string* why) {
  parts->clear();
  if (state == LEFT_PLACING) return new_log_parts(d, left, parts, why);
  if (state == LEFT_TAKE_UP) return backup_parts(d, left, parts, why);
  return 1;
}
