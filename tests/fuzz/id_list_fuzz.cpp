// Fuzzes the id-list reader. The first byte picks the drive letter given to
// a volume. Two properties:
// - the rest as a line is handled safely, and a line it accepts, once written
//   back, reads as the same entry without needing a further letter; a line
//   it does not accept is written back as it was read, and reads again as
//   the same line that is no entry;
// - an entry built from the rest, "new path, NUL, volume, NUL, old place
//   after the colon, NUL, note", is written and read back as the same entry,
//   parentheses and brackets in the paths and the note included. Skipped
//   when the line could not say it: new_path holding " --> " or ending in
//   " -->" (the arrow would be found there), a ":" in the volume, a note that
//   is not one balanced group, or, without a note, an old place that ends in
//   a blank and a group (it would read as the note).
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

// Bytes from 0xF0 up stand for brackets and parentheses, so that paths and
// notes full of them turn up often.
std::string text_from(std::string_view raw) {
  std::string text(raw);
  for (char& c : text)
    if (static_cast<unsigned char>(c) >= 0xF0) c = "[]()"[static_cast<unsigned char>(c) & 3];
  return text;
}

// Where the group that ends `s` starts: the "(" balancing its last ")",
// counted back from the end; npos when there is none.
size_t group_start(std::string_view s) {
  if (s.empty() || s.back() != ')') return std::string_view::npos;
  size_t depth = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

void check_line(int letter, std::string_view line) {
  const size_t nl = line.find('\n');
  if (nl != std::string_view::npos) line = line.substr(0, nl + 1);
  if (line.find('\r') != std::string_view::npos) return;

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
  if (parsed == 0) {
    std::string written;
    write_id_line(written, e, map);
    const std::string_view bare = line.substr(0, line.find('\n'));
    undo_entry again;
    if (e.kind != KIND_LINE || written.compare(0, written.size() - 1, bare) != 0 ||
        written.back() != '\n' || parse_id_line(again, written, map, &volume) != 0 ||
        again.middle != e.middle)
      std::abort();
    return;
  }
  if (parsed != 1) return;
  if (e.kind != KIND_MOVE || e.old_path.size() < 2 || e.old_path[1] != ':') std::abort();

  std::string written;
  write_id_line(written, e, map);
  const std::string first = written.substr(0, written.find('\n') + 1);
  undo_entry again;
  if (parse_id_line(again, first, map, &volume) != 1 || again.old_path != e.old_path ||
      again.new_path != e.new_path || bare(again.note) != bare(e.note))
    std::abort();
}

void check_built_entry(int letter, std::string_view data) {
  std::string field[4];
  for (int i = 0; i < 4; ++i) {
    const size_t cut = i < 3 ? data.find('\0') : data.size();
    if (cut == std::string_view::npos) return;
    field[i] = text_from(data.substr(0, cut));
    data.remove_prefix(i < 3 ? cut + 1 : cut);
  }
  const std::string& new_path = field[0];
  const std::string& volume = field[1];
  const std::string& rest = field[2];
  const std::string& note = field[3];
  for (const std::string& f : field)
    if (f.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) return;
  if ((new_path + " -->").find(" --> ") != std::string::npos) return;
  if (volume.find(':') != std::string::npos) return;
  if (note.empty()) {
    const std::string target = volume + ":" + rest;
    const size_t open = group_start(target);
    if (open != std::string::npos && open > 0 &&
        (target[open - 1] == ' ' || target[open - 1] == '\t'))
      return;
  } else if (group_start(note) != 0) {
    return;
  }

  // The letter as a run gives it: the one the volume already has, else the
  // one chosen for it.
  drive_letter_map map;
  int got = find_volume(map, volume);
  if (!got) {
    if (!claim_letter(map, letter, volume)) std::abort();
    got = find_volume(map, volume);
  }
  undo_entry e;
  e.kind = KIND_MOVE;
  e.new_path = new_path;
  e.old_path = std::string(1, static_cast<char>(got)) + ":" + rest;
  e.note = note;

  std::string written;
  write_id_line(written, e, map);
  if (written.empty() || written.back() != '\n') std::abort();
  // Read as a last line without its line end, so that the note comes back
  // exactly as it was written.
  written.pop_back();
  undo_entry again;
  std::string unmapped;
  if (parse_id_line(again, written, map, &unmapped) != 1 || again.kind != KIND_MOVE ||
      again.old_path != e.old_path || again.new_path != e.new_path || again.note != e.note)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const int letter = 'A' + static_cast<unsigned char>(input[0]) % 26;
  input.remove_prefix(1);
  check_line(letter, input);
  check_built_entry(letter, input);
  return 0;
}
