#include "action_log.h"

namespace {

constexpr std::string_view kStart = "File [";
constexpr std::string_view kMoved = "] was MOVED to [";
constexpr std::string_view kRenamed = "] was RENAMED to [";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// A line in the exact form the scanner writes: "File [", old path, one of
// the two separators, new path, "]", then only blanks up to the line end.
// The old path runs to the last separator and the new path to the last "]",
// so brackets inside either path are kept.
bool read_exact(action_parts& e, std::string_view line) {
  line = without_line_end(line);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  // "File [" ends in "[", so a line that also ends in "]" is longer.
  if (line.substr(0, kStart.size()) != kStart || line.back() != ']') return false;
  const std::string_view body = line.substr(0, line.size() - 1);
  // The last separator of either kind: both begin with "]", so only the
  // "]" bytes are looked at, from the end.
  size_t sep = body.size();
  size_t sep_len = 0;
  while (sep_len == 0) {
    sep = sep == 0 ? std::string_view::npos : body.rfind(']', sep - 1);
    if (sep == std::string_view::npos) return false;
    const std::string_view rest = body.substr(sep);
    if (rest.substr(0, kMoved.size()) == kMoved) {
      sep_len = kMoved.size();
      e.kind = KIND_MOVE;
    } else if (rest.substr(0, kRenamed.size()) == kRenamed) {
      sep_len = kRenamed.size();
      e.kind = KIND_RENAME;
    }
  }
  // Both separators start with "]", which "File [" does not hold, so a
  // separator found lies after it.
  e.old_path = body.substr(kStart.size(), sep - kStart.size());
  e.new_path = body.substr(sep + sep_len);
  e.middle = std::string_view();
  return true;
}

}  // namespace

int parse_action_line(undo_entry& e, std::string_view line) {
  action_parts parts;
  const int entry = split_action_line(parts, line);
  e.kind = parts.kind;
  e.old_path.assign(parts.old_path);
  e.new_path.assign(parts.new_path);
  e.middle.assign(parts.middle);
  return entry;
}

int split_action_line(action_parts& e, std::string_view line) {
  if (read_exact(e, line)) return 1;

  // Any other line: the first "[", the first "]" after it, the next "[" and
  // the next "]" after that. A line without them is no entry, and is kept
  // whole all the same: a remark, or an entry cut short, may name a file.
  constexpr size_t none = std::string_view::npos;
  const size_t open_old = line.find('[');
  const size_t close_old = open_old == none ? none : line.find(']', open_old + 1);
  const size_t open_new = close_old == none ? none : line.find('[', close_old + 1);
  const size_t close_new = open_new == none ? none : line.find(']', open_new + 1);
  if (close_new == none) {
    e.kind = KIND_LINE;
    e.old_path = e.new_path = std::string_view();
    e.middle = without_line_end(line);
    return 0;
  }

  const std::string_view middle = line.substr(close_old + 1, open_new - close_old - 1);
  // "MOV" is looked for first, so "REMOVED" counts as a move.
  if (middle.find("MOV") != std::string_view::npos)
    e.kind = KIND_MOVE;
  else if (middle.find("REN") != std::string_view::npos)
    e.kind = KIND_RENAME;
  else
    e.kind = KIND_OTHER;

  e.old_path = line.substr(open_old + 1, close_old - open_old - 1);
  e.new_path = line.substr(open_new + 1, close_new - open_new - 1);
  // A line that is neither is not the scanner's and is restored from by
  // nobody: it is kept whole, to be written back byte for byte.
  if (e.kind == KIND_OTHER) {
    e.middle = without_line_end(line);
  } else {
    e.middle = std::string_view();
  }
  return 1;
}

void write_action_line(std::string& out, const undo_entry& e) {
  write_action_line(out, e.kind, e.old_path, e.new_path, e.middle);
}

void write_action_line(std::string& out, int kind, std::string_view old_path,
                       std::string_view new_path, std::string_view middle) {
  if (kind == KIND_OTHER || kind == KIND_LINE) {
    // The line as it was read: rewritten in the scanner's form it could
    // turn into a move or rename that a later run would act on, and its
    // words outside the brackets would be lost.
    out += middle;
    out += '\n';
    return;
  }
  out += "File [";
  out += old_path;
  out += kind == KIND_MOVE ? "] was MOVED to [" : "] was RENAMED to [";
  out += new_path;
  out += "]\n";
}
