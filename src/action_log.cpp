#include "action_log.h"

int parse_action_line(undo_entry& e, std::string_view line) {
  const size_t open_old = line.find('[');
  if (open_old == std::string_view::npos) return 0;
  const size_t close_old = line.find(']', open_old + 1);
  if (close_old == std::string_view::npos) return 0;
  const size_t open_new = line.find('[', close_old + 1);
  if (open_new == std::string_view::npos) return 0;
  const size_t close_new = line.find(']', open_new + 1);
  if (close_new == std::string_view::npos) return 0;

  const std::string_view middle = line.substr(close_old + 1, open_new - close_old - 1);
  // "MOV" is looked for first, so "REMOVED" counts as a move.
  if (middle.find("MOV") != std::string_view::npos)
    e.kind = KIND_MOVE;
  else if (middle.find("REN") != std::string_view::npos)
    e.kind = KIND_RENAME;
  else
    e.kind = KIND_OTHER;

  e.old_path.assign(line.substr(open_old + 1, close_old - open_old - 1));
  e.new_path.assign(line.substr(open_new + 1, close_new - open_new - 1));
  if (e.kind == KIND_OTHER)
    e.middle.assign(middle);
  else
    e.middle.clear();
  return 1;
}

void write_action_line(std::string& out, const undo_entry& e) {
  out += "File [";
  out += e.old_path;
  if (e.kind == KIND_OTHER) {
    // Written back with its own words: " was RENAMED to " would turn it into
    // a rename that a later run would act on.
    out += ']';
    out += e.middle;
    out += '[';
  } else {
    out += e.kind == KIND_MOVE ? "] was MOVED to [" : "] was RENAMED to [";
  }
  out += e.new_path;
  out += "]\n";
}
