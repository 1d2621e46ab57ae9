// What the command line adds to a run: which entries it is about, whether
// it asks anything, and the drive letters given beforehand. With none of
// them the run is the one the tool has always made.
#ifndef OM_UNDO_RUN_OPTIONS_H
#define OM_UNDO_RUN_OPTIONS_H

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_paths.h"

struct run_options {
  /// --only: the patterns an entry's original path must match one of
  /// (selection.h); empty, every entry.
  std::vector<std::string> only;
  /// --exclude: patterns of the same kind, taken out of what --only chose.
  std::vector<std::string> exclude;
  /// --yes: no banner key and no question; every selected entry is restored
  /// as under A, and volumes without a --drive are skipped.
  bool yes = false;
  /// --one-at-a-time: under A, --yes and --plan, each file is looked at and
  /// put back in turn, never several at once (restore_window.h).
  bool one_at_a_time = false;
  /// --csv: the preview, or a run's outcomes, as comma-separated values.
  bool csv = false;
  /// --json: the same as JSON Lines (machine_rows.h).
  bool json = false;
  /// --utf8: names in CSV and JSON from the ANSI code page into UTF-8, and
  /// the CSV opened with a byte-order mark.
  bool utf8 = false;
  /// --plan FILE: restore exactly the entries the plan's rows name
  /// (plan_file.h); "-" for standard input. Implies `yes`.
  std::string plan;
  /// --run-id ID, or the one main made: names the run in the record.
  std::string run_id;
  /// Whether --only, --exclude or --plan chooses the entries: then a run that
  /// finds none of them has nothing to do.
  bool chooses() const { return !only.empty() || !exclude.empty() || !plan.empty(); }
  /// --drive VOLUME=LETTER, the letter in upper case, in the order given.
  std::vector<std::pair<std::string, char>> drives;
  /// --drive D:=FOLDER: where a drive of the machine that wrote the log is
  /// here (local_paths.h).
  drive_folder_list drive_folders;

  // Set by main from the system, not by an option.

  /// What the record says of the run: the tool's version, its arguments as
  /// given, the machine, the user and the current folder.
  std::string version;
  std::vector<std::string> arguments;
  std::string host, user, folder;
  /// Reads standard input, for --plan -: platform.h's read_standard_input.
  std::function<int(std::string* bytes, size_t limit, std::string* why)> standard_input;
  /// --utf8's conversion (platform.h's ansi_to_utf8).
  std::function<std::string(std::string_view)> to_utf8;

  /// File names compare without regard to letter case everywhere here
  /// (Windows), not only in paths with a drive letter.
  bool names_ignore_case = false;
  /// "\" separates folder names as "/" does (Windows): a relative path is
  /// written from ".\" rather than "./" (csv_cells.h).
  bool backslash_separates = false;
  /// The system has drive letters (Windows): a path on a drive or a share
  /// is its own (local_paths.h).
  bool drive_letters = false;
  /// The preview's output is a console: control bytes in a CSV field are
  /// shown as escapes there, and kept as they are for a file or a pipe.
  bool output_is_console = false;
  /// The local date and time with its offset from UTC, as the record
  /// writes it ("2024-05-01T14:03:07+02:00").
  std::function<std::string()> now;
  /// The time a copy's progress and a group's age are measured with; the
  /// steady clock when not set.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

#endif
