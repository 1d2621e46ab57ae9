#include "id_list.h"

#include "ascii.h"

namespace {

bool same_volume(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(static_cast<unsigned char>(a[i])) !=
        ascii_upper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void drive_form(std::string& out, int letter, std::string_view rest) {
  out.assign(1, static_cast<char>(letter));
  out += ':';
  out += rest;
}

}  // namespace

int split_id_line(std::string_view line, id_line_parts& p) {
  const size_t arrow = line.find("-->");
  // The character before the arrow is a separator that is cut off, so an
  // arrow at the very start leaves nothing to cut.
  if (arrow == std::string_view::npos || arrow == 0) return 0;
  const size_t target_start = arrow + 4;  // after "-->" and one separator
  if (target_start > line.size()) return 0;
  p.new_path = line.substr(0, arrow - 1);

  std::string_view target = line.substr(target_start);
  const size_t paren = target.find('(');
  if (paren != std::string_view::npos) {
    p.note = target.substr(paren);
    target = target.substr(0, paren == 0 ? 0 : paren - 1);
  } else {
    // No remark: the target runs to the end of the line, not into its end.
    p.note = std::string_view();
    if (!target.empty() && target.back() == '\n') target.remove_suffix(1);
  }
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos) return 0;
  p.volume = target.substr(0, colon);
  p.rest = target.substr(colon + 1);
  return 1;
}

int find_volume(drive_letter_map& map, std::string_view volume) {
  for (int i = 0; i < 26; ++i) {
    drive_slot& s = map.slot[i];
    if (volume.empty() ? !s.taken || s.volume.empty() : s.taken && same_volume(s.volume, volume)) {
      s.taken = true;
      return 'A' + i;
    }
  }
  return 0;
}

int claim_letter(drive_letter_map& map, int letter, std::string_view volume) {
  drive_slot& s = map.slot[letter - 'A'];
  if (s.taken) return 0;
  s.volume.assign(volume);
  s.taken = true;
  return 1;
}

void skip_volume(drive_letter_map& map, std::string_view volume) {
  map.skipped.emplace_back(volume);
}

int parse_id_line(undo_entry& e, std::string_view line, drive_letter_map& map,
                  std::string* volume) {
  e.kind = KIND_MOVE;
  id_line_parts p;
  if (!split_id_line(line, p)) return 0;
  for (const std::string& skipped : map.skipped) {
    if (same_volume(skipped, p.volume)) {
      e.kind = KIND_KEPT;
      e.note.assign(line);
      return 1;
    }
  }
  const int letter = find_volume(map, p.volume);
  if (!letter) {
    volume->assign(p.volume);
    return PARSE_UNMAPPED;
  }
  drive_form(e.old_path, letter, p.rest);
  e.new_path.assign(p.new_path);
  e.note.assign(p.note);
  return 1;
}

void write_id_line(std::string& out, const undo_entry& e, const drive_letter_map& map) {
  if (e.kind == KIND_KEPT) {
    out += e.note;
    return;
  }
  const int letter = e.old_path.empty() ? 0 : static_cast<unsigned char>(e.old_path[0]);
  out += e.new_path;
  out += " --> ";
  if (letter >= 'A' && letter <= 'Z') out += map.slot[letter - 'A'].volume;
  out += ':';
  if (e.old_path.size() > 2) out.append(e.old_path, 2, std::string::npos);
  if (!e.note.empty()) {
    out += ' ';
    out += e.note;
  }
  out += '\n';
}
