#include "text_file.h"

#include <cstring>

int line_reader::next(std::string& line, std::string* why) {
  line.clear();
  for (;;) {
    if (pos_ == len_) {
      if (ended_) return line.empty() ? 0 : 1;
      const long n = file_.read(buf_, sizeof buf_, why);
      if (n < 0) return -1;
      if (n == 0) {
        ended_ = true;
        continue;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1
                           : len_ - pos_;
    const void* eof = std::memchr(start, 26, take);
    const size_t keep = eof ? static_cast<size_t>(static_cast<const char*>(eof) - start) : take;
    for (size_t i = 0; i < keep; ++i)
      if (start[i] != '\r') line += start[i];
    pos_ += take;
    if (eof) {
      ended_ = true;
      pos_ = len_;
      return line.empty() ? 0 : 1;
    }
    if (nl) return 1;
  }
}

int write_text(os_file& file, std::string_view text, std::string* why) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return file.write(out.data(), out.size(), why);
}
