#include "restore_window.h"

#include <array>

#include "ascii.h"

namespace {

// A path as the window rule compares it: its folder and its last name, each
// byte that some file system takes as alike another made one, so that two
// spellings of one path compare equal. Making more paths alike than a file
// system does only ends a window sooner.
struct path_key {
  std::string folder, name;
  bool climbs = false;   // it has a ".." step after a name
  bool special = false;  // its name may be made or looked for by a restore, or be another's
};

bool separator(char c) { return c == '/' || c == '\\'; }

// A name's bytes as some file system may compare them: ASCII letters in
// one case, every byte past ASCII one and the same (a file system may fold
// their case), final dots and blanks gone (Windows drops them).
std::string name_key(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key;
  key.reserve(name.size());
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    key += u >= 0x80 ? '\x80' : static_cast<char>(ascii_upper(u));
  }
  return key;
}

// Whether a name (as name_key gives it) is one a restore in its folder may
// make or look for, or one that may be another name's spelling there.
bool special_name(const std::string& name) {
  return name.find(" (") != std::string::npos || name.compare(0, 3, "OMU") == 0 ||
         name.compare(0, 8, "OM_UNDO.") == 0 || name.find('~') != std::string::npos ||
         name.find(':') != std::string::npos;
}

path_key key_of(std::string_view path) {
  path_key k;
  if (!path.empty() && separator(path.front())) k.folder = "/";
  std::string_view last;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = at;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string_view step = path.substr(at, end - at);
    at = end + 1;
    if (step.empty() || step == ".") continue;
    // A ".." after a name climbs out of what a link there may lead to; at
    // the start, out of the folder the path starts from, alike for all.
    if (step == ".." && !last.empty() && last != "..") k.climbs = true;
    if (!last.empty()) {
      if (!k.folder.empty() && k.folder.back() != '/') k.folder += '/';
      k.folder += name_key(last);
    }
    last = step;
  }
  k.name = name_key(last);
  k.special = special_name(k.name);
  return k;
}

bool same_path(const path_key& a, const path_key& b) {
  return a.name == b.name && a.folder == b.folder;
}

using entry_keys = std::array<path_key, 2>;  // quarantined, original

// Whether the entry of `later`'s paths must not share a window with the one
// of `earlier`'s.
bool apart(const entry_keys& earlier, const entry_keys& later) {
  for (const path_key& a : earlier) {
    for (const path_key& b : later) {
      if (same_path(a, b)) return true;
      if (a.folder == b.folder && (a.special || b.special)) return true;
    }
  }
  return false;
}

}  // namespace

size_t window_size(const std::vector<window_entry>& entries, size_t start, size_t waiting,
                   size_t most) {
  std::vector<entry_keys> taken;
  for (size_t k = start - waiting; k < start; ++k)
    taken.push_back({key_of(entries[k].from), key_of(entries[k].to)});
  size_t k = start;
  for (; k < entries.size() && k - start < most; ++k) {
    const entry_keys keys = {key_of(entries[k].from), key_of(entries[k].to)};
    if (keys[0].climbs || keys[1].climbs) return k == start ? 1 : k - start;
    for (const entry_keys& earlier : taken)
      if (apart(earlier, keys)) return k == start ? 1 : k - start;
    taken.push_back(keys);
  }
  return k - start;
}
