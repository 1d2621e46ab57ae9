/*
 * Maps a path from a log to this system: on_a_drive and on_a_share tell its form, and local_path
 * finds the drive's folder in `folders`, rebuilding the rest with below(). Without drive letters,
 * a drive with no folder or any share is refused with a reason, and every other path passes
 * through as it stands.
 */
#include "local_paths.h"

#include "ascii.h"
#include "messages.h"

bool on_a_drive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const int letter = ascii_upper(static_cast<unsigned char>(path[0]));
  return letter >= 'A' && letter <= 'Z';
}

namespace {

// "\\server\share...": a path on a share.
bool on_a_share(std::string_view path) {
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

// The path below a drive's root, `rest`, as names below `folder`: "\" and
// "/" separate them, "." goes, and ".." takes the name before it away, or
// nothing at the root.
std::string below(const std::string& folder, std::string_view rest, char separator) {
  std::vector<std::string_view> names;
  size_t at = 0;
  // `<=` lets the last name, after the final separator, be read too; an empty rest gives one empty
  // name, skipped.
  while (at <= rest.size()) {
    size_t end = rest.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view name = rest.substr(at, end - at);
    if (name == "..") {
      // At the root ".." has nothing to take away: "\..\x" gives just "x".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  std::string local = folder;
  for (const std::string_view name : names) {
    // With folder "/mnt/d/" and name "a.xls" no separator is added: "/mnt/d/a.xls".
    if (local.empty() || (local.back() != '/' && local.back() != separator)) local += separator;
    local += name;
  }
  return local;
}

}  // namespace

bool local_path(std::string_view path, const drive_folder_list& folders, bool drive_letters,
                std::string* local, std::string* why) {
  if (on_a_drive(path)) {
    // Upper case, so "d:" finds the folder given for 'D'.
    const char letter = static_cast<char>(ascii_upper(static_cast<unsigned char>(path[0])));
    for (const auto& given : folders) {
      if (given.first != letter) continue;
      *local = below(given.second, path.substr(2), drive_letters ? '\\' : '/');
      return true;
    }
    if (!drive_letters) {
      if (why) *why = text::drive_not_here(letter);
      return false;
    }
  } else if (on_a_share(path) && !drive_letters) {
    if (why) *why = text::share_not_here();
    return false;
  }
  *local = std::string(path);
  return true;
}
