// The log's transaction: handing the log over to virus.old, joining a log
// the scanner started meanwhile, writing the new log and putting it in
// place, and taking up what a run cut short left of all that. It owns
// OM_UNDO.RUN (through journal.h, whose states it writes and replays),
// virus.old, OM_UNDO.NEW, OM_UNDO.TMP and OM_UNDO.ADD, and is written once
// over the disk's primitives; the run (undo_run.h) says what happens.
//
// What holds at every instant, whatever call a kill or a power cut stops:
//  1. Every line of the log handed over is in virus.old, or in a new log
//     that is whole on the disk (its name too) and named in the journal.
//  2. virus.old is replaced only by a file that holds every line of it
//     and more, flushed, whose content the journal names first.
//  3. The scanner's files are never written to. A log it started during
//     the run is taken aside with one rename, once its last line is ended
//     (or after a bounded wait for that), and joined after the older lines
//     in a new file of the tool's own that then takes its place; a line
//     the scanner had cut short stays as it was, given a line end.
//  4. A file is acted on for a next run only when the journal names it, by
//     identity or, where a file system numbers its files anew, by content.
//  5. What is joined lands where a reader reads: the text joined stops at
//     a Ctrl+Z (byte 26), and a last line without its end gets one.
//  6. Nothing is cut shorter in place: every step makes a new file and
//     puts it in place by rename, or adds to the journal.
#ifndef OM_UNDO_LOG_TRANSACTION_H
#define OM_UNDO_LOG_TRANSACTION_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk.h"
#include "journal.h"

/// An open file whose bytes read and written are counted and hashed.
class hashing_file : public disk_file {
 public:
  explicit hashing_file(disk_file& f) : f_(f) {}
  long read(char* buf, size_t size, std::string* why) override {
    const long n = f_.read(buf, size, why);
    if (n > 0) seen_.add(buf, static_cast<size_t>(n));
    return n;
  }
  int write(const char* buf, size_t size, std::string* why) override {
    const int ok = f_.write(buf, size, why);
    if (ok) seen_.add(buf, size);
    return ok;
  }
  int sync(std::string* why) override { return f_.sync(why); }
  int info(file_info* out, std::string* why) override { return f_.info(out, why); }
  int truncate(uint64_t size, std::string* why) override { return f_.truncate(size, why); }
  // Bytes copied by the system would not be counted: never here.
  long copy_to(disk_file&, size_t, copy_way, fs_result* how, std::string*) override {
    *how = FS_UNSUPPORTED;
    return -1;
  }
  void start_writing() override { f_.start_writing(); }
  int set_read_only(bool on, std::string* why) override { return f_.set_read_only(on, why); }
  int sync_volume(std::string* why) override { return f_.sync_volume(why); }
  int remove(std::string* why) override { return f_.remove(why); }
  int close(std::string* why) override { return f_.close(why); }
  content_id seen() const { return seen_.id(); }

 private:
  disk_file& f_;
  content_hasher seen_;
};

/// Reads the whole file `name` into *bytes: 1, 0 when there is none, -1 on
/// an error (the reason in *why).
int read_whole(disk& d, const std::string& name, std::string* bytes, std::string* why);

/// The text of a log that its readers read: up to a Ctrl+Z, if any.
std::string_view readable(std::string_view bytes);

class log_transaction {
 public:
  log_transaction(disk& d, journal& j) : disk_(d), journal_(j) {}

  enum hand_over_result { HANDED_OVER, NOT_JOURNALED, NOT_RENAMED };
  /// Hands the log `log_name`, open as `log`, of which `read` was read,
  /// over to virus.old in one rename, the journal first naming it and the
  /// drive letters given for it.
  hand_over_result hand_over(const std::string& log_name, disk_file& log, const content_id& read,
                             const std::vector<std::pair<std::string, char>>& drives,
                             std::string* why);

  /// What the journal an earlier run left asks for.
  enum left_state {
    LEFT_NOTHING,          // no step to take up
    LEFT_PLACING,          // a new log, whole, to put in place
    LEFT_NOT_HANDED,       // the log is still under its name: nothing happened
    LEFT_NO_BACKUP,        // virus.old is gone: nothing to take up
    LEFT_BACKUP_CHANGED,   // virus.old is not the log handed over (reason in *why)
    LEFT_TAKE_UP,          // virus.old is to be taken up again
  };
  left_state what_is_left(std::string* why) { return what_is_left(disk_, journal_.state(), why); }
  /// The same for the journal state `left` (as journal::peek reads it,
  /// without taking the folder): a preview decides with it what a run
  /// decides. Only looks and reads.
  static left_state what_is_left(disk& d, const journal_state& left, std::string* why);

  /// One file's share of the log a take-up makes: its name and the bytes
  /// taken from it.
  struct log_part {
    std::string name;
    std::string bytes;
  };
  /// The log that taking up `state` (LEFT_PLACING or LEFT_TAKE_UP) of the
  /// journal state `left` makes, as the disk is now, oldest part first:
  /// the new log put in place, and the scanner's lines since after it; or
  /// virus.old, joined with a log the scanner started since. Each part is
  /// read as a reader reads it, on its own (the join gives every part its
  /// own lines). Only looks and reads: what a preview shows. 1, or 0 where
  /// the take-up would fail (the reason in *why).
  static int parts_left(disk& d, const journal_state& left, left_state state,
                        std::vector<log_part>* parts, std::string* why);

  /// Joins the log the scanner started since the hand-over (if any) after
  /// the lines of virus.old, in a new virus.old.
  int join_to_backup(const std::string& log_name, std::string* why);

  /// Writes the new log through `write` into OM_UNDO.NEW, with virus.old's
  /// owner, group and mode, flushes it, name and all, and the journal then
  /// says it is whole.
  int write_new_log(const std::function<int(disk_file&, std::string*)>& write, std::string* why);
  /// Puts the new log in place under `log_name`; a log the scanner started
  /// meanwhile is joined after it.
  int place_new_log(const std::string& log_name, std::string* why);

  /// A file that a change of letter case left under its name in between
  /// (file_mover.h), named by the journal an earlier run left.
  struct respelling_left {
    std::string temp, name;  // where it is, and the name it could not have
    std::string why;
  };
  /// Gives each file that a change of letter case cut short left under
  /// its name in between, and that is still the file the journal names,
  /// its new name, or else its old one, on the disk when this returns: the
  /// change then reads as done, or as never begun. Files whose names are
  /// taken stay where they are, listed in the result.
  std::vector<respelling_left> finish_respellings();

 private:
  int wait_for_line_end(const std::string& name);
  int join_after_ours(std::string* why);
  int finish_older_append(const std::string& log_name, std::string* why);
  int write_joined(const std::string& bytes, const std::string& attributes_from, file_id* made,
                   std::string* why);

  disk& disk_;
  journal& journal_;
};

#endif
