#include "text_file.h"

#include <cstring>

namespace {

// Where the first NUL or byte 26 in [p, end) is, or end: both are rare, so
// a buffer is searched for them once rather than line by line.
const char* first_special(const char* p, const char* end) {
  const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
  const char* limit = nul ? static_cast<const char*>(nul) : end;
  const void* eof = std::memchr(p, 26, static_cast<size_t>(limit - p));
  return eof ? static_cast<const char*>(eof) : limit;
}

// Appends [p, end) to line without its CR bytes.
void append_without_cr(std::string& line, const char* p, const char* end) {
  while (p < end) {
    const void* cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
    const char* stop = cr ? static_cast<const char*>(cr) : end;
    line.append(p, static_cast<size_t>(stop - p));
    p = stop + 1;
  }
}

}  // namespace

int line_reader::next(std::string& line, std::string* why, bool hold_cut_line) {
  line.swap(cut_);
  cut_.clear();
  for (;;) {
    if (pos_ == len_) {
      if (ended_) return line.empty() ? 0 : 1;
      const long n = file_.read(buf_, sizeof buf_, why);
      if (n < 0) return -1;
      if (n == 0) {
        if (!hold_cut_line || line.empty()) return line.empty() ? 0 : 1;
        line.swap(cut_);
        line.clear();
        return 0;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      stop_ = static_cast<size_t>(first_special(buf_, buf_ + len_) - buf_);
    }
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1
                           : len_ - pos_;
    if (pos_ + take <= stop_) {
      // The usual line: nothing in it but its CR bytes to drop.
      append_without_cr(line, start, start + take);
      pos_ += take;
      if (nl) return 1;
      continue;
    }
    // A NUL or a byte 26 in this piece: up to it, then the NUL is dropped
    // (it cannot be part of a path, and must not reach the console) and a
    // byte 26 ends the text.
    const char* special = buf_ + stop_;
    append_without_cr(line, start, special);
    if (*special == 26) {
      ended_ = true;
      pos_ = len_;
      return line.empty() ? 0 : 1;
    }
    pos_ = stop_ + 1;
    stop_ = static_cast<size_t>(first_special(buf_ + pos_, buf_ + len_) - buf_);
  }
}

int write_text(log_file& file, std::string_view text, std::string* why) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 16);
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) {
      out.append(p, static_cast<size_t>(end - p));
      break;
    }
    const char* stop = static_cast<const char*>(nl);
    out.append(p, static_cast<size_t>(stop - p));
    out += "\r\n";
    p = stop + 1;
  }
  return file.write(out.data(), out.size(), why);
}
