#include "win32_paths.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <vector>

bool to_utf16(std::string_view text, unsigned codepage, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int size = static_cast<int>(text.size());
  // No MB_ERR_INVALID_CHARS: a byte the code page lacks becomes what the
  // "A" functions make of it, so that a name leads where it always led.
  const int n = MultiByteToWideChar(codepage, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codepage, 0, text.data(), size, &(*out)[0], n) == n;
}

size_t last_separator(std::string_view path, unsigned codepage) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '\\' || c == '/' || c == ':')
      found = i;
    else if (c >= 0x80 && IsDBCSLeadByteEx(codepage, c))
      ++i;  // its second byte may be any byte, '\' included
  }
  return found;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool starts_with(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// "X:" and a separator.
bool on_drive(std::wstring_view p) {
  return p.size() >= 3 && is_letter(p[0]) && p[1] == L':' && is_separator(p[2]);
}

// "X:" and no separator: from the drive's current folder.
bool drive_relative(std::wstring_view p) {
  return p.size() >= 2 && is_letter(p[0]) && p[1] == L':' && !on_drive(p);
}

// \\.\, \\?\, //./ and their mixtures: the system's device names.
bool device_form(std::wstring_view p) {
  return p.size() >= 3 && is_separator(p[0]) && is_separator(p[1]) &&
         (p[2] == L'.' || p[2] == L'?') && (p.size() == 3 || is_separator(p[3]));
}

bool on_share(std::wstring_view p) {
  return p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]) && !device_form(p);
}

bool verbatim(std::wstring_view p) {
  return starts_with(p, L"\\\\?\\") || starts_with(p, L"\\??\\");
}

// Whether the path's last name is one the system takes for a device
// wherever it stands: "NUL", "nul.txt", "COM1 .log" and the like.
bool names_device(std::wstring_view p) {
  const size_t sep = p.find_last_of(L"\\/");
  std::wstring_view name = sep != std::wstring_view::npos ? p.substr(sep + 1)
                           : drive_relative(p)            ? p.substr(2)
                                                          : p;
  while (!name.empty() && name.back() == L':') name.remove_suffix(1);
  name = name.substr(0, name.find(L'.'));
  if (!name.empty() && name.back() == L':') name.remove_suffix(1);
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  std::wstring key;
  for (const wchar_t c : name) key += upper(c);
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (key == device) return true;
  return key.size() == 4 && (starts_with(key, L"COM") || starts_with(key, L"LPT")) &&
         key[3] >= L'1' && key[3] <= L'9';
}

// A current folder given in the \\?\ form, in the form it stands for.
std::wstring plain(std::wstring_view folder) {
  if (starts_with(folder, L"\\\\?\\UNC\\")) return L"\\" + std::wstring(folder.substr(7));
  if (starts_with(folder, L"\\\\?\\") && on_drive(folder.substr(4)))
    return std::wstring(folder.substr(4));
  return std::wstring(folder);
}

// Where the share's name ends in "\\server\share...".
size_t share_end(std::wstring_view p) {
  size_t i = 2;
  for (int part = 0; part < 2; ++part) {
    while (i < p.size() && is_separator(p[i])) ++i;
    while (i < p.size() && !is_separator(p[i])) ++i;
  }
  return i;
}

// The folder the path `rest` starts from, joined to it.
std::wstring joined(std::wstring_view folder, std::wstring_view rest) {
  std::wstring full(folder);
  if (!rest.empty()) {
    full += L'\\';
    full += rest;
  }
  return full;
}

// An absolute path (on a drive or a share) resolved and in the \\?\ form.
std::wstring long_form(std::wstring_view full) {
  std::wstring out;
  size_t i;
  if (on_drive(full)) {
    out = L"\\\\?\\";
    out += full.substr(0, 2);
    i = 2;
  } else {
    // The server and the share: names that ".." never drops.
    out = L"\\\\?\\UNC";
    i = 2;
    for (int part = 0; part < 2; ++part) {
      while (i < full.size() && is_separator(full[i])) ++i;
      const size_t start = i;
      while (i < full.size() && !is_separator(full[i])) ++i;
      if (i == start) break;
      out += L'\\';
      out += full.substr(start, i - start);
    }
  }
  std::vector<std::wstring_view> names;
  bool ends_in_separator = is_separator(full.back());
  while (i < full.size()) {
    while (i < full.size() && is_separator(full[i])) ++i;
    const size_t start = i;
    while (i < full.size() && !is_separator(full[i])) ++i;
    if (i == start) break;
    std::wstring_view name = full.substr(start, i - start);
    const bool last = i == full.size();
    if (name == L".") continue;
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    if (!last) {
      if (name.back() == L'.') name.remove_suffix(1);
    } else {
      while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
      if (name.empty()) {
        ends_in_separator = true;
        continue;
      }
    }
    names.push_back(name);
  }
  for (const std::wstring_view name : names) {
    out += L'\\';
    out += name;
  }
  if (names.empty() || ends_in_separator) out += L'\\';
  return out;
}

}  // namespace

std::wstring system_path(std::wstring_view path, std::wstring_view cwd,
                         drive_folder_fn drive_folder) {
  if (path.empty() || verbatim(path) || device_form(path)) return std::wstring(path);
  if (!on_share(path) && names_device(path)) return std::wstring(path);
  if (on_drive(path) || on_share(path)) return long_form(path);

  const std::wstring here = plain(cwd);
  if (drive_relative(path)) {
    std::wstring folder;
    if (on_drive(here) && upper(here[0]) == upper(path[0]))
      folder = here;
    else if (drive_folder)
      folder = plain(drive_folder(path[0]));
    if (!on_drive(folder) || upper(folder[0]) != upper(path[0])) folder = {path[0], L':', L'\\'};
    return long_form(joined(folder, path.substr(2)));
  }
  if (is_separator(path[0])) {
    if (on_drive(here)) return long_form(here.substr(0, 2) + std::wstring(path));
    if (on_share(here)) return long_form(here.substr(0, share_end(here)) + std::wstring(path));
    return std::wstring(path);
  }
  if (on_drive(here) || on_share(here)) return long_form(joined(here, path));
  return std::wstring(path);
}
