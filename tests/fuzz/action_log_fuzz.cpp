// Fuzzes the action-log reader: any line is handled safely, and a line it
// accepts, once written back, reads as the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "action_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // One line, as the log reader hands it over: up to its "\n", without CRs.
  const size_t nl = line.find('\n');
  if (nl != std::string_view::npos) line = line.substr(0, nl + 1);
  if (line.find('\r') != std::string_view::npos) return 0;

  undo_entry e;
  if (!parse_action_line(e, line)) return 0;
  std::string written;
  write_action_line(written, e);
  undo_entry again;
  if (written.find('\n') != written.size() - 1 || !parse_action_line(again, written) ||
      again.kind != e.kind || again.old_path != e.old_path || again.new_path != e.new_path ||
      again.middle != e.middle)
    std::abort();
  return 0;
}
