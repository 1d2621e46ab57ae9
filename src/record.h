// The record: OM_UNDO.LOG in the log's folder, where every run that changes
// anything adds what it did, so that "was budget.xls restored, and when?"
// can be answered long after the screen has scrolled away and virus.old
// has been replaced. It is only ever added to, a run's lines as they
// happen (a run killed part-way leaves the lines of what it did), and
// flushed before the new log takes the old one's place.
//
// A record is added to only when it can be believed (trusted_file.h): one
// that another user made (their lines would pass for the runs') or linked
// (a hard link: the run would write into a file elsewhere) is left as it
// is, and the run is recorded under the first of the names OM_UNDO.L01 to
// OM_UNDO.L99 that is free or holds a record this user can believe; a
// later run in the same state finds it there again.
#ifndef OM_UNDO_RECORD_H
#define OM_UNDO_RECORD_H

#include <functional>
#include <memory>
#include <string>

#include "disk.h"

extern const char kRecordName[];  // "OM_UNDO.LOG"

/// The names a record is kept under when OM_UNDO.LOG cannot be believed:
/// OM_UNDO.L01 up to OM_UNDO.L99.
constexpr int kOtherRecordNames = 99;
std::string other_record_name(int n);
/// Whether `name` (a name alone) is one of them, in any letter case.
bool other_record_shape(const std::string& name);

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
  /// The name the run's lines go to: OM_UNDO.LOG, or another of the
  /// tool's own once the first line found OM_UNDO.LOG not to be believed.
  const std::string& name() const { return name_; }
  /// Why OM_UNDO.LOG was not believed ("it belongs to another user"), once
  /// the first line has been added; empty when it was.
  const std::string& distrusted() const { return distrusted_; }
  /// Adds the last line and flushes the record to the disk; nothing when
  /// the run added nothing. 1, or 0 with the reason.
  int finish(const std::string& line, std::string* why);

 private:
  int open(std::string* why);
  int open_named(const std::string& name, std::string* distrust, std::string* why);

  disk& disk_;
  std::function<std::string()> heading_;
  std::unique_ptr<disk_file> file_;
  std::string name_ = kRecordName;
  std::string distrusted_;
  bool started_ = false;
  bool broken_ = false;
};

#endif
