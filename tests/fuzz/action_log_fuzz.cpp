// Fuzzes the action-log reader. Two properties:
// - any line is handled safely, and a line it accepts, once written back,
//   reads as the same entry; a line it does not accept is written back as
//   it was read, and reads again as the same line that is no entry;
// - a move or rename built from the input, "kind byte, old path, NUL, new
//   path", with paths that do not hold a separator, is written and read
//   back as the same entry, brackets in the paths and all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "action_log.h"

namespace {

// Bytes from 0xF0 up stand for brackets and parentheses, so that paths full
// of them turn up often.
std::string path_from(std::string_view raw) {
  std::string path(raw);
  for (char& c : path)
    if (static_cast<unsigned char>(c) >= 0xF0) c = "[]()"[static_cast<unsigned char>(c) & 3];
  return path;
}

bool can_round_trip(const std::string& path) {
  return path.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos &&
         path.find("] was MOVED to [") == std::string::npos &&
         path.find("] was RENAMED to [") == std::string::npos;
}

void check_line(std::string_view line) {
  // One line, as the log reader hands it over: up to its "\n", without CRs.
  const size_t nl = line.find('\n');
  if (nl != std::string_view::npos) line = line.substr(0, nl + 1);
  if (line.find('\r') != std::string_view::npos) return;

  undo_entry e;
  std::string written;
  undo_entry again;
  if (!parse_action_line(e, line)) {
    write_action_line(written, e);
    const std::string_view bare = line.substr(0, line.find('\n'));
    if (e.kind != KIND_LINE || written.compare(0, written.size() - 1, bare) != 0 ||
        written.back() != '\n' || parse_action_line(again, written) != 0 ||
        again.middle != e.middle)
      std::abort();
    return;
  }
  write_action_line(written, e);
  if (written.find('\n') != written.size() - 1 || !parse_action_line(again, written) ||
      again.kind != e.kind || again.old_path != e.old_path || again.new_path != e.new_path ||
      again.middle != e.middle)
    std::abort();
}

void check_built_entry(std::string_view data) {
  if (data.empty()) return;
  undo_entry e;
  e.kind = data[0] & 1 ? KIND_RENAME : KIND_MOVE;
  data.remove_prefix(1);
  const size_t cut = data.find('\0');
  if (cut == std::string_view::npos) return;
  e.old_path = path_from(data.substr(0, cut));
  e.new_path = path_from(data.substr(cut + 1));
  if (!can_round_trip(e.old_path) || !can_round_trip(e.new_path)) return;

  std::string written;
  write_action_line(written, e);
  undo_entry again;
  if (parse_action_line(again, written) != 1 || again.kind != e.kind ||
      again.old_path != e.old_path || again.new_path != e.new_path || !again.middle.empty())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_line(input);
  check_built_entry(input);
  return 0;
}
