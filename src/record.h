// The record: OM_UNDO.LOG in the log's folder, where every run adds what it
// did and found, so that "was budget.xls restored, and when?" can be
// answered long after the screen has scrolled away and virus.old has been
// replaced; and beside it OM_UNDO.CSV, its table for a program, a row per
// entry acted on or looked at, each naming its run, time, host, user,
// folder, version and arguments. Both are only ever added to, a run's lines
// as they happen (a run killed part-way leaves the lines of what it did),
// and flushed before the new log takes the old one's place.
#ifndef OM_UNDO_RECORD_H
#define OM_UNDO_RECORD_H

#include <functional>
#include <memory>
#include <string>

#include "disk.h"

extern const char kRecordName[];  // "OM_UNDO.LOG"
extern const char kTableName[];   // "OM_UNDO.CSV"

class run_record {
 public:
  /// The record `name` in the log's folder. `heading` gives what goes
  /// before the run's first line, asked for with it, and told whether the
  /// file is empty so far. `text`: each "\n" of a line is CR LF on the disk;
  /// otherwise a line's bytes are written as they are.
  run_record(disk& d, const char* name, std::function<std::string(bool empty)> heading,
             bool text = true)
      : disk_(d), name_(name), heading_(std::move(heading)), text_(text) {}

  /// Adds one line ("\n" ends it). The first also adds the heading. 1, or 0
  /// with the reason: then nothing more is added.
  int add(const std::string& line, std::string* why);
  /// Whether this run has added anything.
  bool started() const { return started_; }
  /// Whether adding has failed.
  bool broken() const { return broken_; }
  /// Adds the last line and flushes the record to the disk; nothing when
  /// the run added nothing. 1, or 0 with the reason.
  int finish(const std::string& line, std::string* why);

 private:
  int open(std::string* why);

  disk& disk_;
  const char* name_;
  std::function<std::string(bool empty)> heading_;
  bool text_;
  std::unique_ptr<disk_file> file_;
  bool started_ = false;
  bool broken_ = false;
};

#endif
