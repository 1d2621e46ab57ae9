/*
 * Turns a reason's text into a one-word code. The tool's own wordings are tried first, by exact
 * text, by start or by end, and then the system's code from system_reason_code; "other" is
 * returned when neither gives one.
 */
#include "reason_codes.h"

#include "messages.h"
#include "platform.h"

namespace {

// substr clamps its count to what s holds, so an s shorter than `with` simply compares unequal.
bool starts(std::string_view s, std::string_view with) { return s.substr(0, with.size()) == with; }

bool ends(std::string_view s, std::string_view with) {
  // The size test must come first: for a shorter s the subtraction would wrap around, and substr
  // would throw std::out_of_range.
  return s.size() >= with.size() && s.substr(s.size() - with.size()) == with;
}

}  // namespace

std::string reason_code(std::string_view why) {
  if (why.empty()) return "";
  // This tool's own reasons, by the fixed part of their words (restorer.cpp,
  // file_mover.cpp, messages.cpp).
  if ((starts(why, "its folder ") || starts(why, "the folder ")) && ends(why, " is not there"))
    return "folder-gone";
  if (ends(why, "a file om_undo itself uses")) return "own-file";
  if (starts(why, "the file in its place cannot be kept aside") ||
      why == "no free temporary name beside the target")
    return "no-name-free";
  if (why == "the source and the target are the same file") return "same-file";
  if (why == "not a regular file" || why == "a symbolic link, not a regular file" ||
      why == "something other than a file is in its place")
    return "not-a-file";
  if (why == "it changed while it was copied") return "changed";
  if (why == text::copy_stopped() || why == text::run_stopped_reason()) return "stopped";
  if (why == text::still_there_after_deletion()) return "not-deleted";
  if (why == text::not_asked_reason()) return "not-asked";
  if (why == text::bytes_there_reason()) return "bytes-there";
  if (starts(why, text::kept_reason(""))) return "keeps-file";
  if (why == text::not_in_log_reason()) return "not-in-log";
  if (starts(why, text::plan_state_changed_start())) return "state-changed";
  // The tests run in order and the first match wins: "copied back, but" followed by a wording
  // ending "a file om_undo itself uses" gets "own-file".
  if (starts(why, "copied back, but ")) return "not-deleted";
  const std::string system = system_reason_code(std::string(why));
  return system.empty() ? "other" : system;
}
