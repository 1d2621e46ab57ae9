// The record: OM_UNDO.LOG in the log's folder, where every run that changes
// anything adds what it did, so that "was budget.xls restored, and when?"
// can be answered long after the screen has scrolled away and virus.old
// has been replaced. It is only ever added to, a run's lines as they
// happen (a run killed part-way leaves the lines of what it did), and
// flushed before the new log takes the old one's place.
#ifndef OM_UNDO_RECORD_H
#define OM_UNDO_RECORD_H

#include <functional>
#include <memory>
#include <string>

#include "disk.h"

extern const char kRecordName[];  // "OM_UNDO.LOG"

class run_record {
 public:
  /// `heading` gives the run's first line, asked for with its first entry.
  run_record(disk& d, std::function<std::string()> heading)
      : disk_(d), heading_(std::move(heading)) {}

  /// Adds one line ("\n" ends it; CR LF on the disk). The first also adds
  /// the heading. 1, or 0 with the reason: then nothing more is added.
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
  std::function<std::string()> heading_;
  std::unique_ptr<disk_file> file_;
  bool started_ = false;
  bool broken_ = false;
};

#endif
