#include "record.h"

#include <cstdio>
#include <new>

#include "ascii.h"
#include "text_file.h"
#include "trusted_file.h"

const char kRecordName[] = "OM_UNDO.LOG";
const char kTableName[] = "OM_UNDO.CSV";

namespace {
// "OM_UNDO." and a letter: L for the record, T for its table.
const char kOtherRecordStem[] = "OM_UNDO.";
}  // namespace

std::string other_record_name(int n, const char* name) {
  char other[16];
  const char letter = std::string(name) == kTableName ? 'T' : 'L';
  std::snprintf(other, sizeof other, "%s%c%02d", kOtherRecordStem, letter, n);
  return other;
}

bool other_record_shape(const std::string& name) {
  const size_t stem = sizeof kOtherRecordStem - 1;
  if (name.size() != stem + 3) return false;
  for (size_t i = 0; i < stem; ++i)
    if (ascii_upper(static_cast<unsigned char>(name[i])) != kOtherRecordStem[i]) return false;
  const int letter = ascii_upper(static_cast<unsigned char>(name[stem]));
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return (letter == 'L' || letter == 'T') && digit(name[stem + 1]) && digit(name[stem + 2]);
}

// 1 with the record open at `name` (made when there was none), -1 with
// *distrust when something is there that cannot be believed, 0 with the
// reason when it could not be told or opened.
int run_record::open_named(const std::string& name, std::string* distrust, std::string* why) {
  for (int tries = 0; tries < 2; ++tries) {
    fs_result r = disk_.open_append(name, &file_, why);
    if (r == FS_DONE) {
      if (trusted_file(*file_, distrust)) return 1;
      file_.reset();
      return -1;
    }
    if (r == FS_NOT_FOUND) {
      // Never through a link, never anything but a new regular file.
      r = disk_.create_exclusive(name, &file_, why);
      if (r == FS_DONE) return 1;
      if (r != FS_IN_THE_WAY) return 0;
      continue;
    }
    // Not opened: a link, a folder, a file this user may not write to...
    file_info there;
    if (disk_.stat(name, false, &there, nullptr) == FS_DONE) {
      if (const char* wrong = untrusted_because(there)) {
        *distrust = wrong;
        return -1;
      }
    }
    return 0;
  }
  return 0;
}

int run_record::open(std::string* why) {
  std::string distrust;
  const int r = open_named(own_name_, &distrust, why);
  if (r >= 0) return r;
  distrusted_ = distrust;
  for (int n = 1; n <= kOtherRecordNames; ++n) {
    const std::string name = other_record_name(n, own_name_);
    const int other = open_named(name, &distrust, why);
    if (other > 0) name_ = name;
    if (other >= 0) return other;
  }
  if (why)
    *why = distrusted_ + "; " + other_record_name(1, own_name_) + " to " +
           other_record_name(kOtherRecordNames, own_name_) + " cannot be believed either";
  return 0;
}

run_record::run_record(disk& d, const char* name, std::function<std::string(bool empty)> heading,
                       bool text, std::function<time_point()> now)
    : disk_(d),
      own_name_(name),
      heading_(std::move(heading)),
      text_(text),
      now_(std::move(now)),
      name_(name) {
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
    if (text_ ? write_text(*file_, text, &why) : file_->write(text.data(), text.size(), &why))
      return;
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
    file_info info;
    text += heading_(!file_->info(&info, nullptr) || info.size == 0);
    lines_ = std::make_unique<gathered_output>(
        [this](std::string_view gathered) { write_out(gathered); }, now_,
        disk_.writes_from_any_thread() ? gathered_output::OWN_THREAD : gathered_output::AT_WRITES);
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
