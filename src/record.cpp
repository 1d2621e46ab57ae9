#include "record.h"

#include <new>

#include "text_file.h"

const char kRecordName[] = "OM_UNDO.LOG";

int run_record::open(std::string* why) {
  // Made when there is none yet; a run that finds one adds to it. Never a
  // link, never anything but a regular file (the disk refuses those).
  for (int tries = 0; tries < 2; ++tries) {
    fs_result r = disk_.open_append(kRecordName, &file_, why);
    if (r == FS_DONE) return 1;
    if (r != FS_NOT_FOUND) return 0;
    r = disk_.create_exclusive(kRecordName, &file_, why);
    if (r == FS_DONE) return 1;
    if (r != FS_IN_THE_WAY) return 0;
  }
  return 0;
}

run_record::run_record(disk& d, std::function<std::string()> heading,
                       std::function<time_point()> now)
    : disk_(d), heading_(std::move(heading)), now_(std::move(now)) {
  if (!now_) now_ = std::chrono::steady_clock::now;
}

// What was gathered is written before the gathering goes, where a write may
// fail as any other (in the tests, a kill): not from the gathering's own end.
run_record::~run_record() noexcept(false) {
  if (lines_) lines_->flush();
}

void run_record::write_out(std::string_view text) {
  if (write_failed_) return;
  std::string why;
  try {
    if (write_text(*file_, text, &why)) return;
  } catch (const std::bad_alloc&) {
    why = "out of memory";  // on the gathering's thread, where nothing catches it
  }
  write_why_ = why;
  write_failed_ = true;
}

int run_record::write_failure(std::string* why) {
  if (!write_failed_) return 1;
  if (!failure_said_ && why) *why = write_why_;
  failure_said_ = true;
  return 0;
}

int run_record::add(const std::string& line, std::string* why) {
  if (broken_) return 0;
  if (!write_failure(why)) {
    broken_ = true;
    return 0;
  }
  std::string text;
  if (!started_) {
    if (!open(why)) {
      broken_ = true;
      return 0;
    }
    started_ = true;
    // Each run's lines stand apart from the last run's.
    file_info info;
    if (file_->info(&info, nullptr) && info.size > 0) text += "\n";
    text += heading_();
    lines_ = std::make_unique<gathered_output>(
        [this](std::string_view gathered) { write_out(gathered); }, now_,
        disk_.writes_from_any_thread() ? gathered_output::OWN_THREAD
                                       : gathered_output::AT_WRITES);
  }
  text += line;
  lines_->write(text);
  return 1;
}

void run_record::write_gathered() {
  if (lines_) lines_->flush();
}

int run_record::finish(const std::string& line, std::string* why) {
  if (!started_ || broken_) return 1;
  const int added = add(line, why);
  lines_->flush();
  lines_.reset();  // the gathering's thread gone
  if (!added || !write_failure(why) || !file_->sync(why) || !file_->close(why)) {
    broken_ = true;
    file_.reset();
    return 0;
  }
  file_.reset();
  return 1;
}
