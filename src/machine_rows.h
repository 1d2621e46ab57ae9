// What a program reads of the preview and of a run without questions
// (--csv, --json): one row per entry, and for JSON one object with the
// counts. The same bytes on every system for the same log: CSV rows end in
// CR LF, JSON lines in LF, and nothing is turned into the system's line
// ends on the way out.
//
// JSON is ASCII alone, so that any code page and any console carry it: a
// character outside ASCII is written as \uXXXX (two of them above U+FFFF),
// and a byte that is no part of valid UTF-8 as \uDC80 plus the byte
// (\udcfc for 0xFC), the "surrogateescape" convention of Python, whose
// json.loads(line)[...].encode("utf-8", "surrogateescape") gives the bytes
// back; no valid UTF-8 text can make those escapes.
#ifndef OM_UNDO_MACHINE_ROWS_H
#define OM_UNDO_MACHINE_ROWS_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_options.h"

/// `bytes` as a JSON string, quotes included, in ASCII alone (above).
std::string json_string(std::string_view bytes);

/// How rows are written.
struct row_style {
  bool json = false;                 // JSON Lines, else comma-separated values
  bool backslash_separates = false;  // a CSV path cell's "./" is ".\" (csv_cells.h)
  bool escape_controls = false;      // CSV to a console: control bytes shown as escapes
  /// --utf8: a text from the ANSI code page into UTF-8; null, as it is.
  std::function<std::string(std::string_view)> to_utf8;
};

/// One entry as a program reads it: the preview's state or a run's outcome
/// (one word each, stable), the entry's kind and paths, the name a file in
/// the way is kept under, and the reason with its code (reason_codes.h).
struct entry_row {
  std::string word;
  int kind = 0;
  std::string old_path, new_path, kept, reason, code;
  bool utf8 = false;  // its texts are in UTF-8 already (from a plan written with --utf8)
};

/// The preview's rows: a CSV header (nothing for JSON), then one per entry.
std::string state_header(const row_style& style);
std::string state_row(const row_style& style, const entry_row& row);

/// A run's rows: a CSV header (nothing for JSON), then one per entry.
std::string outcome_header(const row_style& style);
std::string outcome_row(const row_style& style, const entry_row& row);

/// The JSON object that ends the output: each count by its name, in order,
/// then the further `fields` (name, value written as it is: a number or a
/// JSON string).
std::string json_counts(const std::vector<std::pair<std::string, size_t>>& counts,
                        const std::vector<std::pair<std::string, std::string>>& fields = {});

/// The record's table, OM_UNDO.CSV (record.h): its header, and a row of one
/// entry's outcome in the run `options` describe, at `time`. Each row names
/// its run whole (id, time with its offset from UTC, host, user, folder,
/// version, and the command line, which starts "om_undo " so that no
/// spreadsheet takes it for a formula), so that rows gathered from many
/// servers and runs stand on their own. Bytes as the log holds them.
std::string table_header();
std::string table_row(const run_options& options, const std::string& time, const entry_row& row);

/// Whether `options` ask for rows a program reads (--csv or --json), and
/// how those are written.
bool machine(const run_options& options);
row_style row_style_of(const run_options& options);
/// What goes before the first row: a CSV in UTF-8 (--utf8) starts with a
/// byte-order mark, without which Windows PowerShell's Import-Csv reads it
/// in the ANSI code page; JSON is ASCII and needs none.
std::string start_of_rows(const run_options& options);

#endif
