// Every text the operator sees, by name: the banner, questions, results,
// help, usage and the journal's words. A wording is changed here, in one
// line, and nothing else depends on it. Paths and names pass through
// visible() before they are shown, and before they are recorded: the record
// holds them as the screen showed them, so that reading it with cat or a
// pager obeys no escape sequence a file name carried.
#ifndef OM_UNDO_MESSAGES_H
#define OM_UNDO_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

/// A path or name as it may be shown: control bytes, which a terminal would
/// obey (an escape sequence can redraw the question), become visible escapes
/// such as \x1B. Every other byte, 8-bit text included, is shown as it is.
std::string visible(std::string_view name);

// The start.
std::string banner();
std::string no_console();
std::string interrupted_untouched();
std::string interrupted_taken_up_later();
std::string another_run();
std::string marker_failed(const std::string& why);
std::string marker_untrusted(const std::string& why);
std::string cannot_open(const std::string& log, const std::string& why);
std::string cannot_read(const std::string& log, const std::string& why);
std::string reading(const std::string& log);
std::string memory_error();
std::string memory_error_taken_up_later();
std::string memory_error_in_pass();
std::string too_many(const std::string& log, size_t limit, bool taken_up);
std::string cannot_hand_over(const std::string& log, const std::string& why);
std::string past_limit_kept(size_t count, size_t limit);
std::string cannot_journal_hand_over(const std::string& log, const std::string& why);
std::string nothing_selected(const std::string& log);
/// Before anything is touched: `count` entries go back to a folder that is
/// not there, so that their restores will fail; `chosen`: of those --only
/// and --exclude selected.
std::string folders_gone(size_t count, bool chosen);
std::string late_volume_kept(const std::string& volume);

// Taking up a run that did not finish.
std::string taking_up();
std::string placed_left_log(const std::string& log);
std::string nothing_handed_over();
std::string nothing_to_take_up(const std::string& log);
std::string backup_not_handed_over(const std::string& why);
std::string not_a_regular_log(const std::string& name, const std::string& why);
std::string cannot_take_up(const std::string& why);
std::string cannot_finish_placing(const std::string& log, const std::string& why);
/// A file that a change of letter case cut short left under `temp`, a name
/// of the tool's own, which could not be given its name `name` back.
std::string respelling_left(const std::string& temp, const std::string& name,
                            const std::string& why);

// The restore pass.
std::string missing(const std::string& path);
std::string unreachable(const std::string& path, const std::string& why);
std::string move_question(const std::string& path);
std::string rename_question(const std::string& path);
std::string kept_in_question(const std::string& kept);
std::string blocked_in_question(bool move, const std::string& why);
std::string choices();
std::string help(const std::string& log);
std::string restore_all_echo();
std::string no_key_stops();
std::string stop_stops();
std::string restored(bool move, const std::string& kept);
std::string restored_already(bool move);
std::string answered_before(char answer);
std::string answered_all_before();
std::string restored_before(const std::string& old_path);
std::string kept_before(const std::string& kept);
std::string not_removed(const std::string& quarantined, const std::string& why);
std::string not_restored(bool move, const std::string& why);
/// Why nothing goes back to a place that is `name`, one of the tool's own
/// files in the log's folder.
std::string own_file_place(const std::string& name);
/// Why nothing is done by way of `link`, a link on a path's way that
/// another user could have put there (disk.h).
std::string untrusted_link(const std::string& link);
/// Why a path on the drive `letter` names nothing on a system without drive
/// letters (local_paths.h).
std::string drive_not_here(char letter);
/// Why a path on a share names nothing on a system without drive letters.
std::string share_not_here();
/// Why a move back finds no name to keep the file in its place under.
std::string no_name_to_keep(int last);
/// Why a copy was cut short.
std::string copy_stopped();
/// Why a file the file system said it deleted was not.
std::string still_there_after_deletion();
/// How far a long copy is, on a line of its own that is erased afterwards:
/// percent done, the file's size and the speed so far.
std::string copy_progress(uint64_t copied, uint64_t size, double bytes_per_second);

// The drive-letter dialogue.
std::string drive_question(const std::string& volume);
std::string drive_taken(char letter, const std::string& holder);
std::string all_letters_taken(const std::string& volume);
std::string drive_confirm(char letter, const std::string& volume);
std::string volume_skipped(const std::string& volume);

// The rewrite.
std::string updating(const std::string& log);
std::string cannot_write_new_log(const std::string& log, const std::string& why);
std::string cannot_place_new_log(const std::string& log, const std::string& why);
std::string cannot_remove_marker(const std::string& why);

// The preview.
std::string no_log();
std::string list_too_many(const std::string& log, size_t limit);
std::string list_heading(const std::string& log);
/// After a run that did not finish: the files a run takes up, oldest first.
std::string list_taken_up_heading(const std::vector<std::string>& sources);
std::string list_untrusted(const std::string& why);
std::string list_another_run();
std::string list_backup_changed(const std::string& why);
std::string list_cannot_take_up(const std::string& why);
// One line per entry, by what a run would do with it (without its line end):
// the file at `from` goes back to `to`.
std::string list_restore(bool move, const std::string& from, const std::string& to);
std::string list_restore_keeping(bool move, const std::string& from, const std::string& to,
                                 const std::string& kept);
std::string list_restore_bytes_there(bool move, const std::string& from, const std::string& to);
std::string list_refused(bool move, const std::string& from, const std::string& to,
                         const std::string& why);
std::string list_blocked(bool move, const std::string& from, const std::string& to);
std::string list_folder_gone(bool move, const std::string& from, const std::string& to,
                             const std::string& why);
std::string list_missing(const std::string& path);
std::string list_unreachable(const std::string& path, const std::string& why);
std::string list_not_a_file(const std::string& path);
std::string list_not_asked(const std::string& path);
// An entry's reason, in comma-separated values, where the line says more
// than why the file cannot be told or moved (its bytes as they are).
std::string kept_reason(const std::string& kept);
std::string bytes_there_reason();
std::string not_asked_reason();
// The counts: "N entries: " or list_selected_counts, then one per state.
std::string list_entries(size_t total);
std::string list_selected_counts(size_t selected, size_t total);
std::string list_counts(const std::string& entries, size_t restore, size_t keeping, size_t missing,
                        size_t unreachable, size_t not_files, size_t blocked, size_t folder_gone,
                        size_t not_asked);
std::string list_past_limit(size_t count, size_t limit);
std::string csv_header();
/// The header of a run's outcomes as comma-separated values.
std::string outcome_csv_header();

// A plan (--plan).
std::string cannot_use_plan(const std::string& name, const std::string& why);
std::string plan_not_owned();
/// A selected entry, or a plan's row, that the run leaves as it is, with
/// why: said where its file would have been asked about.
std::string left(const std::string& old_path, const std::string& new_path, const std::string& why);
/// Why: the plan's row names no entry the log holds now.
std::string not_in_log_reason();
/// Why: the entry is not in the state the plan's row says (`planned`) now.
std::string plan_state_changed(const std::string& now, const std::string& planned);
std::string plan_state_changed_start();
/// Why: the run stopped (Q, a stop request, no memory) before the entry.
std::string run_stopped_reason();
/// Why a restore that copied the file back still failed.
std::string not_removed_reason(const std::string& quarantined, const std::string& why);

// Options.
std::string volume_not_given(const std::string& volume);

// The record and the summary.
/// A run's first lines in the record: when, which log, the run's id; who
/// ran it where, with which version and arguments.
std::string record_heading(const std::string& time, const std::string& log,
                           const std::string& run_id, const std::string& user,
                           const std::string& host, const std::string& folder,
                           const std::string& version, const std::string& arguments);
/// The arguments as a shell would take them back: each that holds more
/// than letters, digits and a few marks in single quotes; "none" for none.
std::string arguments_shown(const std::vector<std::string>& arguments);
std::string record_skipped(const std::string& old_path, const std::string& new_path);
std::string record_unreachable(const std::string& new_path, const std::string& old_path,
                               const std::string& why);
std::string record_left(const std::string& old_path, const std::string& new_path,
                        const std::string& why);
std::string record_restored(bool move, const std::string& old_path, const std::string& from);
std::string record_finished(const std::string& old_path, const std::string& from);
std::string record_restored_before(const std::string& old_path, const std::string& from);
std::string record_kept_aside(const std::string& kept, const std::string& old_path);
std::string record_dropped(const std::string& old_path, const std::string& new_path);
std::string record_dropped_before(const std::string& old_path, const std::string& new_path);
std::string record_skipped_before(const std::string& old_path, const std::string& new_path);
std::string record_missing(const std::string& new_path, const std::string& old_path);
std::string record_respelling_left(const std::string& temp, const std::string& name,
                                   const std::string& why);
std::string record_failed(const std::string& old_path, const std::string& from,
                          const std::string& why);
std::string record_not_removed(const std::string& old_path, const std::string& from,
                               const std::string& why);
std::string counts(size_t restored, size_t dropped, size_t kept, size_t missing,
                   size_t unreachable, size_t failed);
/// The record `own` (OM_UNDO.LOG, OM_UNDO.CSV) is not to be believed, for
/// the reason `why`: the run is recorded in `name` instead.
std::string record_elsewhere(const std::string& own, const std::string& why,
                             const std::string& name);
std::string cannot_write_record(const std::string& name, const std::string& why);
/// The run's last line: its counts, and whether and where they were
/// recorded (the record, its table), as which run.
std::string summary(const std::string& counts, bool recorded, bool record_broken,
                    const std::string& record, const std::string& table,
                    const std::string& run_id);

}  // namespace text

#endif
