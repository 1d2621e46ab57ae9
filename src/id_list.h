// The id list, "virus.id": one line per moved file,
//   "D:\HOLD\X.EXE --> SRV1:\APPS\X.EXE (remark)",
// where the old location names a network volume instead of a drive letter.
// Loading asks the operator once per volume which drive letter points to it;
// writing back turns the letters into volume names again.
#ifndef OM_UNDO_ID_LIST_H
#define OM_UNDO_ID_LIST_H

#include <string>
#include <string_view>

#include "console.h"
#include "undo_entry.h"

struct drive_slot {
  std::string volume;  // the volume name as first answered for, letter case kept
  bool taken = false;  // a volume (possibly the empty name) points here
};

/// The operator's answers for this run, one slot per drive letter A to Z.
struct drive_letter_map {
  drive_slot slot[26];
};

/// Results of parse_id_line and volume_to_drive beyond 1 and 0.
enum { PARSE_NO_KEY = -1 };  // the operator's key could not be read

/// The pieces of an id-list line, as views into the line.
struct id_line_parts {
  std::string_view new_path;  // before the arrow, less the blank next to it
  std::string_view volume;    // target up to its first ":"
  std::string_view rest;      // target after that ":"
  std::string_view note;      // from "(" to the end of the line; may be empty
};

/// Cuts a line into its pieces without asking anything. Returns 1 when the
/// line has the shape of an entry, 0 when it must be rejected.
int split_id_line(std::string_view line, id_line_parts& p);

/// Reads one line into `e` (kind KIND_MOVE, new_path, old_path in drive
/// letter form, note), asking for a drive letter through `io` when the
/// volume is not mapped yet. Returns 1 accepted, 0 rejected, PARSE_NO_KEY
/// when a key was needed and none could be read.
int parse_id_line(undo_entry& e, std::string_view line, drive_letter_map& map, console_io& io);

/// Turns "VOLUME:path" into "L:path" in `out`, asking the operator for the
/// letter the first time a volume is seen (letter case ignored). Returns 1
/// on success, 0 when the target has no ":" (out untouched), PARSE_NO_KEY
/// when no key could be read.
int volume_to_drive(std::string_view target, std::string& out, drive_letter_map& map,
                    console_io& io);

/// Appends the entry's line, ending in "\n", to `out`, with the volume name
/// that `map` holds for the drive letter of old_path.
void write_id_line(std::string& out, const undo_entry& e, const drive_letter_map& map);

#endif
