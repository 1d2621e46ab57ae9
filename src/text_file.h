// The logs are text files in one fixed form on every system: lines end in
// CR LF on disk; on reading every CR and NUL byte is dropped wherever it
// stands and a byte 26 (Ctrl+Z) ends the readable text. Done here rather
// than by a C runtime's text mode, so that both builds read and write alike.
#ifndef OM_UNDO_TEXT_FILE_H
#define OM_UNDO_TEXT_FILE_H

#include <string>
#include <string_view>

#include "platform.h"

class line_reader {
 public:
  explicit line_reader(os_file& file) : file_(file) {}

  /// Reads the next line, whole whatever its length, into `line` with its
  /// "\n" when it has one. Returns 1 for a line, 0 when the text has ended,
  /// -1 on a read error (reason in *why).
  int next(std::string& line, std::string* why);

 private:
  os_file& file_;
  char buf_[1 << 16];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
};

/// Writes text, each "\n" as CR LF. Returns 1, or 0 with the reason.
int write_text(os_file& file, std::string_view text, std::string* why);

#endif
