// Fuzzes the id-list reader: the first byte picks the drive letter given to
// the line's volume, the rest is the line. Any line is handled safely, and a
// line it accepts, once written back, reads as the same entry without
// needing a further letter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "id_list.h"

namespace {

std::string bare(const std::string& s) {
  return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  const int letter = 'A' + static_cast<unsigned char>(line[0]) % 26;
  line.remove_prefix(1);
  const size_t nl = line.find('\n');
  if (nl != std::string_view::npos) line = line.substr(0, nl + 1);
  if (line.find('\r') != std::string_view::npos) return 0;

  drive_letter_map map;
  undo_entry e;
  std::string volume;
  int parsed = parse_id_line(e, line, map, &volume);
  if (parsed == PARSE_UNMAPPED) {
    // A fresh map: only an empty volume name could hold a letter already,
    // and that one is never unmapped.
    if (!claim_letter(map, letter, volume)) std::abort();
    parsed = parse_id_line(e, line, map, &volume);
    if (parsed != 1) std::abort();
  }
  if (parsed != 1) return 0;
  if (e.kind != KIND_MOVE || e.old_path.size() < 2 || e.old_path[1] != ':') std::abort();

  std::string written;
  write_id_line(written, e, map);
  const std::string first = written.substr(0, written.find('\n') + 1);
  undo_entry again;
  if (parse_id_line(again, first, map, &volume) != 1 || again.old_path != e.old_path ||
      again.new_path != e.new_path || bare(again.note) != bare(e.note))
    std::abort();
  return 0;
}
