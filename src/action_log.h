// The action log, "action.log": one line per file the scanner moved or
// renamed, "File [old] was MOVED to [new]" or "... RENAMED to ...".
#ifndef OM_UNDO_ACTION_LOG_H
#define OM_UNDO_ACTION_LOG_H

#include <string>
#include <string_view>

#include "undo_entry.h"

/// Reads one line (its line end may be included) into `e`: sets kind,
/// old_path, new_path and, for KIND_OTHER, the words between the bracket
/// pairs. Returns 1 when the line is accepted, 0 when it is rejected.
/// Only the four brackets matter; everything before the first "[" and after
/// the "]" that ends new_path is ignored.
int parse_action_line(undo_entry& e, std::string_view line);

/// Appends the entry's line, ending in "\n", to `out`.
void write_action_line(std::string& out, const undo_entry& e);

#endif
