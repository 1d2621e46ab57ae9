// The whole run: banner, choice of log, loading, backup, the restore pass
// with the operator's decisions, and the rewrite of the log.
#ifndef OM_UNDO_UNDO_RUN_H
#define OM_UNDO_UNDO_RUN_H

#include <deque>
#include <string>
#include <string_view>

#include "console.h"
#include "id_list.h"
#include "undo_entry.h"

/// The operator's answer to one restore question.
enum decision {
  NO_RESTORE = 0,  // leave the file where it is
  RESTORE = 1,     // restore the file
  QUIT = 2,        // end the restore pass here
};

/// How a run ends.
enum exit_status {
  EXIT_DONE = 0,         // the run went through, or there was no log to read
  EXIT_TOO_MANY = 1,     // the log holds more than max_entries entries
  EXIT_NO_MEMORY = 2,    // the log did not fit in memory; nothing was touched
  EXIT_LOG_FAILED = 3,   // the log could not be read, backed up or written anew
  EXIT_NO_CONSOLE = 4,   // no key could be read, or the run was asked to stop
};

/// The most entries one run takes on.
constexpr size_t max_entries = 100000;

/// Everything that lives for the whole run.
struct undo_run {
  explicit undo_run(console_io& console) : io(console) {}

  std::string log_name = "action.log";
  int action_log_format = 1;  // 1: action log; 0: id list
  int restore_all = 0;        // set by A: every later question answers itself
  // A deque grows in pieces: no copy of the whole table while loading.
  std::deque<undo_entry> entry_table;
  drive_letter_map drive_map;
  console_io& io;
  int stopped = 0;  // the restore pass ended for want of a key or on a stop request
};

/// Hands the line to the reader of the log in use, asking for a drive
/// letter when an id-list line names a volume without one. Returns 1
/// accepted, 0 rejected, PARSE_NO_KEY when a key was needed and none came.
int parse_entry(undo_run& run, undo_entry& e, std::string_view line);
enum { PARSE_NO_KEY = -2 };

/// Asks which drive letter points to `volume` until an answer is confirmed,
/// and gives that letter to it in `map`. Returns 1, or 0 when no key could
/// be read.
int ask_drive_letter(console_io& io, drive_letter_map& map, const std::string& volume);

/// Asks " : [Y/N/S/A/Q/?] : " until a choice is made. N sets *drop.
int ask_decision(undo_run& run, int* drop);

/// Moves a quarantined file back to where it came from, replacing a file in
/// the way. Returns nonzero on success, 0 with the reason in *why. Never
/// destroys the file: fails when both paths name the same one.
int move_back(const std::string& from, const std::string& to, std::string* why);

/// The whole run over the console; returns the exit status.
int run_undo(console_io& io);

#endif
