#include "selection.h"

#include <string>
#include <vector>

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

// How long the part of `path` is that no ".." climbs out of: a drive
// ("X:"), the separators that start an absolute path and, with Windows
// rules, a share's server and name ("\\server\share\").
size_t root_length(std::string_view path, const rules& r) {
  size_t i = 0;
  const auto separators = [&] {
    while (i < path.size() && r.separator(path[i])) ++i;
  };
  const auto name = [&] {
    while (i < path.size() && !r.separator(path[i])) ++i;
  };
  if (r.windows && drive_letter_form(path)) i = 2;
  const size_t start = i;
  separators();
  if (r.windows && start == 0 && i >= 2) {
    name();
    separators();
    name();
    separators();
  }
  return i;
}

// The path's text up to its first separator.
std::string_view first_step(std::string_view path, const rules& r) {
  size_t end = 0;
  while (end < path.size() && !r.separator(path[end])) ++end;
  return path.substr(0, end);
}

// A path or a pattern with its "." and ".." steps taken as text.
struct resolved_path {
  std::string text;
  // Relative, and its first step went ("./x", "a/../x"): it names what lies
  // under the folder it starts from, wherever a wildcard then stands.
  bool from_start = false;
};

// `path` with its "." and ".." steps taken as text, as the system takes
// them where no link is in the way: "." goes, and ".." with the name
// before it. Matched as written, "srv/share/../other/x" would be chosen by
// the folder srv/share while it names a file in srv/other. A ".." with no
// name before it climbs above the path's start (the log's folder, a drive,
// a root, a share) and stays as it is; the separators of what stays are
// kept as written. A relative path left with no name is ".", and one that
// would now look like a drive ("./D:x") keeps a "./" before it.
resolved_path resolved(std::string_view path, const rules& r) {
  size_t i = root_length(path, r);
  const bool relative = i == 0;
  resolved_path out;
  out.text = path.substr(0, i);
  std::vector<size_t> names;  // where each name kept in the text starts (a ".." is none)
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !r.separator(path[end])) ++end;
    size_t next = end;
    while (next < path.size() && r.separator(path[next])) ++next;
    const std::string_view step = path.substr(i, end - i);
    if (step == ".." && !names.empty()) {
      if (relative && names.back() == 0) out.from_start = true;
      out.text.resize(names.back());
      names.pop_back();
    } else if (step == ".") {
      if (relative && i == 0) out.from_start = true;
    } else {
      if (step != "..") names.push_back(out.text.size());
      out.text += path.substr(i, next - i);
    }
    i = next;
  }
  if (relative && out.text.empty() && !path.empty()) out.text = ".";
  if (relative && root_length(out.text, r) != 0) out.text = "./" + out.text;
  // One that climbs out ("./../x") says where it goes by itself.
  if (first_step(out.text, r) == "..") out.from_start = false;
  return out;
}

// Whether the relative `path`, resolved, lies in the folder it starts from.
bool under_start(std::string_view path, const rules& r) {
  return root_length(path, r) == 0 && first_step(path, r) != "..";
}

}  // namespace

bool pattern_selects(std::string_view pattern_given, std::string_view path_given,
                     bool names_ignore_case) {
  const rules r{names_ignore_case || drive_letter_form(path_given)};
  const resolved_path resolved_pattern = resolved(pattern_given, r);
  const std::string resolved_text = resolved(path_given, r).text;
  const std::string_view path = resolved_text;
  std::string_view pattern = resolved_pattern.text;
  // "./*.xls" is the spreadsheets under the log's folder, not "*.xls".
  if (resolved_pattern.from_start && !under_start(path, r)) return false;
  if (pattern == ".") return true;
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

bool selected(const std::vector<std::string>& only, const std::vector<std::string>& exclude,
              std::string_view path, bool names_ignore_case) {
  if (!selected(only, path, names_ignore_case)) return false;
  for (const std::string& p : exclude)
    if (pattern_selects(p, path, names_ignore_case)) return false;
  return true;
}
