/*
 * Checks a file's kind, then its link count, then its owner; untrusted_because names the first
 * check that fails, and trusted_file applies it to an open file's info.
 */
#include "trusted_file.h"

const char* untrusted_because(const file_info& info) {
  if (info.kind != file_info::REGULAR) return "it is not a regular file";
  // Any link count but one fails, zero included.
  if (info.links != 1) return "it has other names (hard links)";
  if (!info.owner_trusted) return "it belongs to another user";
  return nullptr;
}

bool trusted_file(disk_file& file, std::string* why) {
  file_info info;
  if (!file.info(&info, why)) return false;
  const char* wrong = untrusted_because(info);
  if (wrong && why) *why = wrong;
  return !wrong;
}
