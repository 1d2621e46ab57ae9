// The id list, "virus.id": one line per moved file,
//   "D:\HOLD\X.EXE --> SRV1:\APPS\X.EXE (remark)",
// where the old location names a network volume instead of a drive letter.
// The run asks the operator once per volume which drive letter points to it
// and keeps the answers in a drive_letter_map; writing back turns the
// letters into volume names again. Nothing here talks to the operator.
#ifndef OM_UNDO_ID_LIST_H
#define OM_UNDO_ID_LIST_H

#include <string>
#include <string_view>
#include <vector>

#include "undo_entry.h"

struct drive_slot {
  std::string volume;  // the volume name as first answered for, letter case kept
  bool taken = false;  // a volume (possibly the empty name) points here
};

/// The operator's answers for this run, one slot per drive letter A to Z.
struct drive_letter_map {
  drive_slot slot[26];
  /// Volumes left without a letter for this run, letter case kept.
  std::vector<std::string> skipped;
};

/// Result of parse_id_line beyond 1 and 0: the line names a volume that
/// has no drive letter yet.
enum { PARSE_UNMAPPED = -1 };

/// The pieces of an id-list line, as views into the line.
struct id_line_parts {
  std::string_view new_path;  // before the arrow, less the blank next to it
  std::string_view volume;    // target up to its first ":"
  std::string_view rest;      // target after that ":"
  std::string_view note;      // the group that ends the line, line end included; may be empty
};

/// Cuts a line into its pieces. Returns 1 when the line has the shape of an
/// entry, 0 when it must be rejected.
///
/// The arrow is the first " --> "; a line without one is cut at its first
/// "-->", with the character on either side dropped whatever it is. The
/// target runs from after the arrow to the line end, less the note: the
/// parenthesised group that ends the line (the "(" that balances the final
/// ")", counted back from the end), taken only when a blank inside the
/// target stands before it; that blank is dropped. So "Program Files (x86)"
/// stays in the target, and "a --> (x:y)" has the target "(x:y)" and no
/// note. A target without a ":" is rejected.
int split_id_line(std::string_view line, id_line_parts& p);

/// The drive letter ('A' to 'Z') that points to `volume`, ASCII letter case
/// ignored, or 0 when none does yet. An empty volume name takes the first
/// letter that no volume has claimed, and keeps it.
int find_volume(drive_letter_map& map, std::string_view volume);

/// Gives `letter` ('A' to 'Z') to `volume`. Returns 1, or 0 when another
/// volume already has it (its slot names that volume): two volumes sharing a
/// letter would write one volume's entries back under the other's name.
int claim_letter(drive_letter_map& map, int letter, std::string_view volume);

/// Leaves `volume` (ASCII letter case ignored) without a letter for this
/// run: parse_id_line keeps its lines as they were read.
void skip_volume(drive_letter_map& map, std::string_view volume);

/// Reads one line into `e`: kind KIND_MOVE, new_path, old_path in drive
/// letter form, note. Returns 1 accepted, or PARSE_UNMAPPED with the
/// volume's name in *volume when the line names a volume without a letter:
/// claim one for it, or skip it, then read the line again. A line of a
/// skipped volume is accepted as KIND_KEPT, with the line in note. A line
/// that is no entry returns 0, and `e` is a KIND_LINE holding it without
/// its line end in middle, to be written back as it was read.
int parse_id_line(undo_entry& e, std::string_view line, drive_letter_map& map,
                  std::string* volume);

/// Appends the entry's line, ending in "\n", to `out`, with the volume name
/// that `map` holds for the drive letter of old_path; a KIND_KEPT entry's
/// line exactly as it was read, a KIND_LINE's as it was read, with a line
/// end. It reads back as the same entry when
/// new_path neither holds " --> " nor ends in " -->", and the note is empty
/// or one balanced group; without a note, the old place must not end in a
/// blank and a parenthesised group, which would read as one.
void write_id_line(std::string& out, const undo_entry& e, const drive_letter_map& map);

#endif
