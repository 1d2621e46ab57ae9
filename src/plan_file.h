// A plan (--plan FILE): the comma-separated values `om_undo --list --csv`
// wrote, less the rows an operator deleted to leave those entries alone.
// Each row names an entry by its kind and its two path cells, as the
// preview wrote them (csv_cells.h), and says what the preview found. The
// file is whatever the operator gives, edited by any program: it is read as
// hostile input, its size and its rows limited, and anything but the form
// the preview writes is refused whole rather than half used.
#ifndef OM_UNDO_PLAN_FILE_H
#define OM_UNDO_PLAN_FILE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct plan_row {
  std::string state;     // the preview's state word ("restore", "missing"...)
  int kind = 0;          // KIND_MOVE, KIND_RENAME or KIND_OTHER (undo_entry.h)
  std::string old_cell;  // the original path's cell, as written
  std::string new_cell;  // the quarantined path's cell, as written
  size_t line = 0;       // the line of the file the row starts on, from 1
};

/// The most bytes a plan may have: far more than the preview writes for a
/// log of max_entries entries with paths of a few hundred bytes.
constexpr size_t kPlanMaxBytes = size_t{128} << 20;

/// Reads the plan in `bytes`, of at most `max_rows` rows under its header:
/// 1 with the rows in the file's order, or 0 with what is wrong in *why
/// (and no rows). RFC 4180 as the preview writes it: fields quoted when
/// they must be, quotes doubled inside; rows end in CR LF or LF; a UTF-8
/// byte-order mark before the header and empty lines are passed over. A
/// plan that starts with that mark was written with --utf8: *utf8 says so,
/// and its names are in UTF-8 rather than as the log holds them.
int read_plan(std::string_view bytes, size_t max_rows, std::vector<plan_row>* rows,
              std::string* why, bool* utf8 = nullptr);

#endif
