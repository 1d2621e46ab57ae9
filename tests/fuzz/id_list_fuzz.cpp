// Fuzzes the id-list reader with the drive-letter dialogue: the first bytes
// are the operator's keys, the rest is the line. Any line is handled safely,
// and a line it accepts, once written back, reads as the same entry without
// a further question.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "id_list.h"

namespace {

struct fuzz_keys : console_io {
  std::string_view keys;
  int read_key(int* key) override {
    if (keys.empty()) return 0;
    *key = static_cast<unsigned char>(keys[0]);
    keys.remove_prefix(1);
    return 1;
  }
  void write(std::string_view) override {}
};

std::string bare(const std::string& s) {
  return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t key_count = static_cast<unsigned char>(input[0]) % 16;
  input.remove_prefix(1);
  fuzz_keys io;
  io.keys = input.substr(0, key_count);
  std::string_view line = input.substr(io.keys.size());
  const size_t nl = line.find('\n');
  if (nl != std::string_view::npos) line = line.substr(0, nl + 1);
  if (line.find('\r') != std::string_view::npos) return 0;

  drive_letter_map map;
  undo_entry e;
  if (parse_id_line(e, line, map, io) != 1) return 0;
  if (e.kind != KIND_MOVE || e.old_path.size() < 2 || e.old_path[1] != ':') std::abort();

  std::string written;
  write_id_line(written, e, map);
  const std::string first = written.substr(0, written.find('\n') + 1);
  fuzz_keys none;  // the volume has its letter: nothing may be asked
  undo_entry again;
  if (parse_id_line(again, first, map, none) != 1 || again.old_path != e.old_path ||
      again.new_path != e.new_path || bare(again.note) != bare(e.note))
    std::abort();
  return 0;
}
