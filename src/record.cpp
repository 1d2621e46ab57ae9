#include "record.h"

#include "text_file.h"

const char kRecordName[] = "OM_UNDO.LOG";
const char kTableName[] = "OM_UNDO.CSV";

int run_record::open(std::string* why) {
  // Made when there is none yet; a run that finds one adds to it. Never a
  // link, never anything but a regular file (the disk refuses those).
  for (int tries = 0; tries < 2; ++tries) {
    fs_result r = disk_.open_append(name_, &file_, why);
    if (r == FS_DONE) return 1;
    if (r != FS_NOT_FOUND) return 0;
    r = disk_.create_exclusive(name_, &file_, why);
    if (r == FS_DONE) return 1;
    if (r != FS_IN_THE_WAY) return 0;
  }
  return 0;
}

int run_record::add(const std::string& line, std::string* why) {
  if (broken_) return 0;
  std::string text;
  if (!started_) {
    if (!open(why)) {
      broken_ = true;
      return 0;
    }
    started_ = true;
    file_info info;
    text += heading_(!file_->info(&info, nullptr) || info.size == 0);
  }
  text += line;
  if (!(text_ ? write_text(*file_, text, why) : file_->write(text.data(), text.size(), why))) {
    broken_ = true;
    return 0;
  }
  return 1;
}

int run_record::finish(const std::string& line, std::string* why) {
  if (!started_ || broken_) return 1;
  if (!add(line, why) || !file_->sync(why) || !file_->close(why)) {
    broken_ = true;
    file_.reset();
    return 0;
  }
  file_.reset();
  return 1;
}
