// One log line: what the scanner did to one file, and whether the entry
// stays in the log when it is written back; or a line that is no entry,
// kept so that it goes back into the log in its place.
#ifndef OM_UNDO_UNDO_ENTRY_H
#define OM_UNDO_UNDO_ENTRY_H

#include <string>

enum entry_kind {
  KIND_OTHER = 0,   // neither a move nor a rename: nothing is asked or restored
  KIND_MOVE = 1,    // the scanner moved the file from old_path to new_path
  KIND_RENAME = 2,  // the scanner renamed the file from old_path to new_path
  // An id-list line of a volume skipped for this run: never looked at nor
  // asked about, and written back as it was read (the line is in note).
  KIND_KEPT = 3,
  // Not an entry: a line that says nothing the tool can act on (a remark of
  // the scanner's, garbage, a line cut short when its disk filled). It keeps
  // its place among the entries and is written back as it was read (the
  // line is in middle), so that no line leaves the logs, and a file such a
  // line names can still be traced; it is never looked at, asked about,
  // listed or counted.
  KIND_LINE = 4,
};

struct undo_entry {
  std::string old_path;  // where the file was before the scanner acted
  std::string new_path;  // where the file is now
  // Id-list entries: the remark from "(" to the end of the line as read,
  // line end included; empty when the line had none. KIND_KEPT: the whole
  // line as read.
  std::string note;
  // Action-log entries of KIND_OTHER, and KIND_LINE in both logs: the whole
  // line as read (without its line end), written back byte for byte. Out of
  // the entry table a KIND_LINE may hold several lines in a row, joined by
  // "\n" (compact_table::push_line).
  std::string middle;
  int kind = KIND_OTHER;
  int drop = 0;  // nonzero: left out when the log is written back
};

#endif
