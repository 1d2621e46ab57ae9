// The record: OM_UNDO.LOG in the log's folder, where every run adds what it
// did and found, so that "was budget.xls restored, and when?" can be
// answered long after the screen has scrolled away and virus.old has been
// replaced; and beside it OM_UNDO.CSV, its table for a program, a row per
// entry acted on or looked at, each naming its run, time, host, user,
// folder, version and arguments. Both are only ever added to, and flushed
// before the new log takes the old one's place.
//
// A run's lines are gathered as the screen's are (gathered_output.h): they
// reach the file once the oldest of them has waited kGather, or 64 KiB of
// them have gathered, before every question and every copy, and at the end,
// rather than in a write per file. A run killed part-way leaves the lines of
// what it did but for the last 50 ms of them; the run that takes its work up
// records what the journal says was done (RESTORED BEFORE, DROPPED BEFORE),
// so that the record still tells what became of every entry.
//
// A record is added to only when it can be believed (trusted_file.h): one
// that another user made (their lines would pass for the runs') or linked
// (a hard link: the run would write into a file elsewhere) is left as it
// is, and the run is recorded under the first of the names OM_UNDO.L01 to
// OM_UNDO.L99 (the table's: OM_UNDO.T01 to OM_UNDO.T99) that is free or
// holds a record this user can believe; a later run in the same state finds
// it there again.
#ifndef OM_UNDO_RECORD_H
#define OM_UNDO_RECORD_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "disk.h"
#include "gathered_output.h"

extern const char kRecordName[];  // "OM_UNDO.LOG"
extern const char kTableName[];   // "OM_UNDO.CSV"

/// The names a record is kept under when OM_UNDO.LOG cannot be believed:
/// OM_UNDO.L01 up to OM_UNDO.L99; OM_UNDO.T01 up to OM_UNDO.T99 for the
/// table, OM_UNDO.CSV.
constexpr int kOtherRecordNames = 99;
std::string other_record_name(int n, const char* name = kRecordName);
/// Whether `name` (a name alone) is one of them, in any letter case.
bool other_record_shape(const std::string& name);

class run_record {
 public:
  using time_point = gathered_output::time_point;

  /// The record `name` (kRecordName or kTableName) in the log's folder.
  /// `heading` gives what goes before the run's first line, asked for with
  /// it and told whether the file is empty so far. `text`: each "\n" of a
  /// line is CR LF on the disk; otherwise a line's bytes go as they are.
  /// `now` tells the time the lines are gathered by (empty: the steady
  /// clock).
  run_record(disk& d, const char* name, std::function<std::string(bool empty)> heading,
             bool text = true, std::function<time_point()> now = nullptr);
  run_record(const run_record&) = delete;
  run_record& operator=(const run_record&) = delete;
  /// The lines gathered go to the file.
  ~run_record() noexcept(false);

  /// Adds one line ("\n" ends it), gathered. The first also adds the
  /// heading. 1; or 0 once the record cannot be written, with the reason in
  /// *why the first time (it cannot be opened, or a write of the lines
  /// gathered failed): then nothing more is added.
  int add(const std::string& line, std::string* why);
  /// Writes the lines gathered so far: before a question, before a copy.
  void write_gathered();
  /// Whether this run has added anything.
  bool started() const { return started_; }
  /// Whether adding has failed, as add() or finish() has said.
  bool broken() const { return broken_; }
  /// The name the run's lines go to: its own, or another of the tool's own
  /// once the first line found its own not to be believed.
  const std::string& name() const { return name_; }
  /// Why its own name was not believed ("it belongs to another user"), once
  /// the first line has been added; empty when it was.
  const std::string& distrusted() const { return distrusted_; }
  /// Adds the last line and flushes the record to the disk; nothing when
  /// the run added nothing. 1, or 0 with the reason.
  int finish(const std::string& line, std::string* why);

 private:
  int open(std::string* why);
  // Writes what was gathered to the file: on the run's thread, or on the
  // gathering's own where the disk allows it.
  void write_out(std::string_view text);
  // 0 with the reason in *why, the first time, when a write of the lines
  // gathered has failed; else 1.
  int write_failure(std::string* why);
  int open_named(const std::string& name, std::string* distrust, std::string* why);

  disk& disk_;
  const char* own_name_;
  std::function<std::string(bool empty)> heading_;
  bool text_;
  std::function<time_point()> now_;
  std::unique_ptr<disk_file> file_;
  std::string name_;
  std::string distrusted_;
  bool started_ = false;
  bool broken_ = false;
  // Set by write_out, after write_why_.
  std::atomic<bool> write_failed_{false};
  std::string write_why_;
  bool failure_said_ = false;
  std::unique_ptr<gathered_output> lines_;  // last: it writes to the file until it goes
};

#endif
