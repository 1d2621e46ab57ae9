// The whole run: banner, the journal taken, the log chosen and loaded, the
// hand-over to virus.old, the restore pass with the operator's decisions,
// and the rewrite of the log. Its preview is in preview.h.
#ifndef OM_UNDO_UNDO_RUN_H
#define OM_UNDO_UNDO_RUN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "disk.h"
#include "entry_table.h"
#include "exit_status.h"
#include "id_list.h"
#include "journal.h"
#include "log_transaction.h"
#include "machine_rows.h"
#include "plan_file.h"
#include "progress_line.h"
#include "record.h"
#include "restore_window.h"
#include "restorer.h"
#include "run_options.h"
#include "undo_entry.h"
#include "worker_pool.h"

/// The operator's answer to one restore question.
enum decision {
  RESTORE,  // restore the file; the entry leaves the log when that works
  DROP,     // leave the file, remove the entry from the log
  KEEP,     // leave the file and the entry
  QUIT,     // end the restore pass here; this entry and the older ones stay
};

/// The most entries one run takes on.
constexpr size_t max_entries = 100000;

struct log_format;

/// Everything that lives for the whole run.
struct undo_run {
  undo_run(console_io& console, disk& d, const run_options& options);

  console_io& io;
  disk& fs;
  const run_options& opts;
  restorer files;
  journal marker;
  log_transaction transaction;  // the log handed over, joined, written and put in place
  run_record record;  // OM_UNDO.LOG
  run_record table;   // OM_UNDO.CSV
  progress_line progress;  // how far a long copy is, on a console

  std::string log_name = "action.log";
  int action_log_format = 1;  // 1: action log; 0: id list
  const log_format* format = nullptr;  // its reader and writer, chosen with the log
  int restore_all = 0;        // set by A: every later question answers itself
  compact_table entry_table;
  drive_letter_map drive_map;
  bool taking_up = false;  // the entries come from virus.old, after a run that did not finish
  bool late = false;       // lines read after the hand-over: no question is asked for them
  bool listing = false;    // a preview: loading shows no progress
  int stopped = 0;         // the restore pass ended for want of a key or on a stop request
  int too_many = 0;        // the log holds more than max_entries entries
  // Entries past max_entries in lines read after the hand-over, or taken
  // up: kept in the log as they are, for a later run, as no run could
  // refuse them without losing them.
  size_t past_limit = 0;
  int no_memory = 0;       // memory ran out during the restore pass
  // The operator ended the run before anything was restored: Ctrl+C or Esc
  // at the banner, Ctrl+C at a drive-letter question.
  int stopped_by_key = 0;
  // Volumes an id list names that no question may be asked for (--yes, or
  // a preview given --drive) and no --drive names: their lines stay.
  size_t volumes_not_given = 0;
  // The entries the restore pass reached that --only and --exclude select.
  size_t selected = 0;

  // --plan: its rows, whether its names are in UTF-8 (--utf8), and for each
  // line of the entry table the row its entry matched (kNoRow for none).
  static constexpr uint32_t kNoRow = ~uint32_t{0};
  std::vector<plan_row> plan_rows;
  bool plan_utf8 = false;
  std::vector<uint32_t> planned;
  std::vector<bool> row_matched;
  size_t plan_left = 0;  // rows whose entry is gone or changed: left, not restored
  // Rows for a program (--csv, --json under --yes or --plan): where they go,
  // and the entries whose outcome they have given.
  std::function<void(std::string_view)> rows_out;
  std::vector<bool> reported;

  // What became of the entries, for the summary and the record; the rest
  // stay in the log.
  struct tally {
    size_t restored = 0, dropped = 0, missing = 0, unreachable = 0, failed = 0;
  } counted;

  // Restores under A that finish with their group (restorer::finish_group).
  // While one waits, what the run shows waits in `held`, so that every line
  // keeps its place: each pending restore's result goes in at `at`.
  struct pending_restore {
    size_t index;  // in entry_table
    int kind;
    std::string new_path;
    std::string old_path;
    size_t at;
  };
  std::vector<pending_restore> pending;
  std::string held;
  std::function<void()> show_now = [] {};  // puts what has been written on the screen
  // The threads a window's restores overlap in, under A (restore_window.h).
  worker_pool pool{kWindowThreads};
};

/// How the drive-letter dialogue for one volume ended.
enum drive_answer {
  DRIVE_NO_KEY = 0,  // no key could be read
  DRIVE_MAPPED = 1,  // a letter was confirmed and given to the volume
  DRIVE_SKIPPED,     // Esc: the volume has no letter this run and its lines stay as read
  DRIVE_STOPPED,     // Ctrl+C: the operator ends the run
};

/// Where entry `e`'s quarantined file (*from) and its old place (*to) are on
/// this system (local_paths.h); false, with the reason in *why, when either
/// is a Windows path that names nothing here.
bool paths_here(const undo_run& run, const undo_entry& e, std::string* from, std::string* to,
                std::string* why);

/// Asks which drive letter points to `volume` until an answer is confirmed,
/// and gives that letter to it in `map`; Esc at the question skips the
/// volume in `map` instead.
drive_answer ask_drive_letter(console_io& io, drive_letter_map& map, const std::string& volume);

/// The whole run, with the operator at `io` and the files on `d`; returns
/// the exit status. With --csv or --json, the rows a program reads go to
/// `rows`, and `io` gets the rest.
int run_undo(console_io& io, disk& d, const run_options& options = run_options(),
             const std::function<void(std::string_view)>& rows = {});

#endif
