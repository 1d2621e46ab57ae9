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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the parenthesised group that ends `text` starts: the "(" that
// balances its final ")", counted back from the end; npos when the text does
// not end in ")" or that ")" is never balanced.
size_t note_start(std::string_view text) {
  if (text.empty() || text.back() != ')') return std::string_view::npos;
  size_t depth = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == ')') {
      ++depth;
    } else if (text[i] == '(' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

void drive_form(std::string& out, int letter, std::string_view rest) {
  out.assign(1, static_cast<char>(letter));
  out += ':';
  out += rest;
}

}  // namespace

int split_id_line(std::string_view line, id_line_parts& p) {
  size_t target_start;
  const size_t spaced = line.find(" --> ");
  if (spaced != std::string_view::npos) {
    // The arrow as the scanner writes it, with a blank on each side: a "-->"
    // inside the quarantine path does not end that path.
    p.new_path = line.substr(0, spaced);
    target_start = spaced + 5;
  } else {
    const size_t arrow = line.find("-->");
    // The characters next to the arrow are separators that are cut off
    // whatever they are, so an arrow at the very start leaves nothing to cut.
    if (arrow == std::string_view::npos || arrow == 0) return 0;
    target_start = arrow + 4;
    p.new_path = line.substr(0, arrow - 1);
  }

  // The line end is not part of the target or the note's group, but stays
  // with the note.
  std::string_view content = line;
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  if (target_start > content.size()) return 0;  // nothing after the arrow
  const size_t open = note_start(content);
  // The blank before the note must lie in the target: "a --> (x:y)" has no
  // note, its target is "(x:y)".
  if (open != std::string_view::npos && open > target_start && is_blank(content[open - 1])) {
    p.note = line.substr(open);
    content = content.substr(0, open - 1);
  } else {
    p.note = std::string_view();
  }
  const std::string_view target = content.substr(target_start);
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
  id_line_parts p;
  if (!split_id_line(line, p)) {
    // No entry, but kept whole: a remark, or an entry cut short, may name
    // a file.
    e.kind = KIND_LINE;
    e.old_path.clear();
    e.new_path.clear();
    e.note.clear();
    e.middle.assign(line.substr(0, line.size() - (!line.empty() && line.back() == '\n')));
    return 0;
  }
  e.kind = KIND_MOVE;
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
  if (e.kind == KIND_LINE) {
    out += e.middle;
    out += '\n';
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
