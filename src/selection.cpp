#include "selection.h"

#include "ascii.h"

namespace {

bool drive_letter_form(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const int c = ascii_upper(path[0]);
  return c >= 'A' && c <= 'Z';
}

struct rules {
  bool windows;  // letter case ignored, "\" and "/" alike
  bool separator(char c) const { return c == '/' || (windows && c == '\\'); }
  bool same(char p, char c) const {
    if (!windows) return p == c;
    if (separator(p) && separator(c)) return true;
    return ascii_upper(p) == ascii_upper(c);
  }
};

// Whether `p` matches all of `s`; a * may take any run of characters. The
// last * is taken back one character at a time, which is enough: an
// earlier * never needs to give back what a later one could take.
bool glob(std::string_view p, std::string_view s, const rules& r) {
  size_t pi = 0, si = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && (p[pi] == '?' || r.same(p[pi], s[si]))) {
      ++pi;
      ++si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool pattern_selects(std::string_view pattern, std::string_view path, bool names_ignore_case) {
  const rules r{names_ignore_case || drive_letter_form(path)};
  if (glob(pattern, path, r)) return true;
  // A folder: the pattern without the separators it may end in (a root's
  // "/" becomes nothing, which is what stands before a path's first "/").
  while (!pattern.empty() && r.separator(pattern.back())) pattern.remove_suffix(1);
  for (size_t i = 0; i < path.size(); ++i)
    if (r.separator(path[i]) && glob(pattern, path.substr(0, i), r)) return true;
  return false;
}

bool selected(const std::vector<std::string>& patterns, std::string_view path,
              bool names_ignore_case) {
  if (patterns.empty()) return true;
  for (const std::string& p : patterns)
    if (pattern_selects(p, path, names_ignore_case)) return true;
  return false;
}
