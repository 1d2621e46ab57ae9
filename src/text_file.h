// The logs are text files in one fixed form on every system: lines end in
// CR LF on disk; on reading every CR and NUL byte is dropped wherever it
// stands and a byte 26 (Ctrl+Z) ends the readable text. Done here rather
// than by a C runtime's text mode, so that both builds read and write alike.
#ifndef OM_UNDO_TEXT_FILE_H
#define OM_UNDO_TEXT_FILE_H

#include <string>
#include <string_view>

#include "disk.h"

class line_reader {
 public:
  explicit line_reader(log_file& file) : file_(file) {}

  /// Reads the next line, whole whatever its length, into `line` with its
  /// "\n" when it has one. Returns 1 for a line, 0 when the text has ended
  /// for now, -1 on a read error (reason in *why). A last line without its
  /// "\n" is held back while `hold_cut_line` is set: a writer may still be
  /// in the middle of it, and a later call reads on from there.
  int next(std::string& line, std::string* why, bool hold_cut_line = false);

 private:
  log_file& file_;
  char buf_[1 << 16];
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t stop_ = 0;     // the first NUL or byte 26 in the buffer from pos_ on, or len_
  bool ended_ = false;  // a byte 26 ended the text for good
  std::string cut_;     // a last line held back without its "\n"
};

/// Writes text, each "\n" as CR LF. Returns 1, or 0 with the reason.
int write_text(log_file& file, std::string_view text, std::string* why);

#endif
