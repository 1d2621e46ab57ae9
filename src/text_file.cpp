#include "text_file.h"

#include <cstring>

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
    }
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1
                           : len_ - pos_;
    const void* eof = std::memchr(start, 26, take);
    const size_t keep = eof ? static_cast<size_t>(static_cast<const char*>(eof) - start) : take;
    // Copied in runs between the CR and NUL bytes, which are dropped: a NUL
    // cannot be part of a path, and must not reach the console.
    const char* const end = start + keep;
    for (const char* p = start; p < end;) {
      const char* stop = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
      if (!stop) stop = end;
      const void* nul = std::memchr(p, '\0', static_cast<size_t>(stop - p));
      if (nul) stop = static_cast<const char*>(nul);
      line.append(p, static_cast<size_t>(stop - p));
      p = stop + 1;
    }
    pos_ += take;
    if (eof) {
      ended_ = true;
      pos_ = len_;
      return line.empty() ? 0 : 1;
    }
    if (nl) return 1;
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
