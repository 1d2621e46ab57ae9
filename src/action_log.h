// The action log, "action.log": one line per file the scanner moved or
// renamed, "File [old] was MOVED to [new]" or "... RENAMED to ...".
#ifndef OM_UNDO_ACTION_LOG_H
#define OM_UNDO_ACTION_LOG_H

#include <string>
#include <string_view>

#include "undo_entry.h"

/// Reads one line (its line end may be included) into `e`: sets kind,
/// old_path, new_path and, for KIND_OTHER, the whole line without its line
/// end (such a line is written back as it was read). Returns 1 when the line
/// is an entry, 0 when it is not: then `e` is a KIND_LINE holding the line
/// without its line end, to be written back as it was read.
///
/// A line in the exact form the scanner writes,
///   "File [" old "] was MOVED to [" new "]"   (or "] was RENAMED to [")
/// followed only by blanks and the line end, is split at those words: old
/// runs to the last separator, new to the line's last "]", so brackets
/// inside the paths are kept. Any other line is read loosely: the first "[",
/// the first "]" after it, the next "[" and the next "]"; the kind comes from
/// "MOV" or "REN" in the words between, and everything before the first "["
/// and after the "]" that ends new_path is ignored.
int parse_action_line(undo_entry& e, std::string_view line);

/// An action-log line's parts as parse_action_line finds them, as views
/// into the line.
struct action_parts {
  int kind = KIND_OTHER;
  // middle: the whole line without its line end, for KIND_OTHER and KIND_LINE
  std::string_view old_path, new_path, middle;
};
int split_action_line(action_parts& parts, std::string_view line);

/// Appends the entry's line, ending in "\n", to `out`: a move or rename in
/// the scanner's form (one whose paths do not hold either separator reads
/// back as the same entry), any other line, and a line that is no entry
/// (KIND_LINE), as it was read.
void write_action_line(std::string& out, const undo_entry& e);
/// The same from its parts; `middle` counts for KIND_OTHER and KIND_LINE
/// only.
void write_action_line(std::string& out, int kind, std::string_view old_path,
                       std::string_view new_path, std::string_view middle);

#endif
