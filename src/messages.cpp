/*
 * Builds, as std::string values in namespace text, every sentence the tool shows or records: the
 * dialogue's questions and answers, the reasons a step fails, the preview's lines and counts, the
 * record's lines and the CSV headers. Each function only joins its arguments into fixed wording
 * and writes nothing itself, so the caller chooses the stream or file. Many of them pass paths,
 * names and reasons through visible first, so a control byte in a file name cannot break a line.
 * Several short reason phrases are reused inside longer lines, so the same wording appears
 * wherever they show up.
 */
#include "messages.h"

#include <cstdio>

#include "ascii.h"

namespace text {

// Each byte below 32 and the byte 127 become \x and two upper-case hex digits; every other byte,
// 128 and above included, is kept as it is, so UTF-8 or code-page text passes through unchanged. A
// line end in a name therefore cannot split a line of output. The result is never shorter than the
// input, so the reserve is a lower bound.
std::string visible(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Bytes are compared as unsigned, so a byte above 127 is never mistaken for a control byte and
    // stays in the output.
    if (b >= 32 && b != 127) {
      out += c;
      continue;
    }
    // The high nibble comes first, then the low one: byte 27 gives \x1B, and a tab (byte 9) gives
    // \x09.
    const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace {

// Only the first byte changes, through ascii_upper. An empty name comes back empty. For example,
// "virus.id" becomes "Virus.id" when a sentence starts with it.
std::string capitalised(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(ascii_upper(name[0]));
  return name;
}

// A volume as the dialogue names it in a sentence.
std::string volume_named(const std::string& volume) {
  // An empty volume name would leave a bare ":" in the sentence, so it is named in words instead.
  // The volume "SYS" gives "SYS:".
  return volume.empty() ? "the empty volume name" : volume + ":";
}

}  // namespace

std::string banner() {
  // Fixed text that ends in a line end, so whatever comes next starts on a new line.
  return "Ombrane - OM_UNDO.EXE\n"
         "This program will undo actions taken on virus infected files.\n"
         "If this is a NT server all RENAMES and MOVES will be undone.\n"
         "If this is a Netware server only MOVES will be undone.\n"
         "\n"
         "Press any key to start processing.\n";
}

std::string no_console() {
  return "\nom_undo must be run from a console: no key can be read here.\n";
}

std::string interrupted_untouched() { return "\nInterrupted: nothing has been touched.\n"; }

// Used where the log has already been handed over: the wording points to virus.old, which still
// holds every entry.
std::string interrupted_taken_up_later() {
  return "\nInterrupted: nothing has been restored. The next run in this folder takes the "
         "entries up again from virus.old.\n";
}

std::string another_run() {
  return "\nAnother om_undo run is working in this folder: nothing has been touched.\n";
}

std::string marker_failed(const std::string& why) {
  // The reason why is followed by a line end, so it should carry no line end of its own.
  return "\nCannot create OM_UNDO.RUN in this folder: " + why + "\nNothing has been touched.\n";
}

std::string marker_untrusted(const std::string& why) {
  // The reason why is followed by a full stop, so it should not end in one. The advice to delete
  // the marker comes only after the advice to look at what it holds.
  return "\nOM_UNDO.RUN in this folder was not left by an om_undo run of this user: " + why +
         ".\nNothing has been touched. If no om_undo run is working here, look at what it "
         "holds, delete it and start om_undo again.\n";
}

std::string cannot_open(const std::string& log, const std::string& why) {
  return "\nCannot open " + log + ": " + why + "\nNothing has been touched.\n";
}

// Unlike cannot_open, this does not say that nothing has been touched, so the caller can use it at
// a stage where something already has been.
std::string cannot_read(const std::string& log, const std::string& why) {
  return "\nCannot read " + log + ": " + why + "\n";
}

std::string reading(const std::string& log) { return "Reading file " + log + "\n"; }

std::string memory_error() { return "Memory allocation error\n"; }

std::string memory_error_taken_up_later() {
  return "Memory allocation error: nothing has been restored. The next run in this folder "
         "takes the entries up again from virus.old.\n";
}

std::string memory_error_in_pass() {
  return "Memory allocation error: the restore stops here.\n";
}

std::string too_many(const std::string& log, size_t limit, bool taken_up) {
  // The first word is the log's name with its first letter raised. With "virus.id" and limit 500,
  // it reads "Virus.id has more than 500 entries.". The wording after that is fixed text, kept as
  // it stands.
  std::string text = capitalised(log) + " has more than " + std::to_string(limit) +
                     " entries.  Please split it up into smaller files\n"
                     "Then rename each " + log + " one at a time an run this program.\n";
  // taken_up chooses the closing sentence: the entries are either in virus.old for the next run to
  // take up, or still in the log as it was.
  if (taken_up)
    return text + "virus.old holds them, and the next run in this folder takes it up again.\n";
  return text + log + " is left as it was.\n";
}

std::string past_limit_kept(size_t count, size_t limit) {
  // count is the number of newer entries left in the log, not the total. With limit 500 and count
  // 20, it says the run takes 500 and the 20 newer ones stay.
  return "This run takes " + std::to_string(limit) + " entries; the " + std::to_string(count) +
         " newer ones stay in the log as they are, for the next run.\n";
}

std::string cannot_hand_over(const std::string& log, const std::string& why) {
  return "\nCannot rename " + log + " to virus.old: " + why + "\nNothing has been restored; " +
         log + " is left as it was.\n";
}

std::string cannot_journal_hand_over(const std::string& log, const std::string& why) {
  return "\nCannot write the journal OM_UNDO.RUN before handing " + log + " over: " + why +
         "\nNothing has been restored; " + log + " is left as it was.\n";
}

std::string nothing_selected(const std::string& log) {
  return "\nNo entry in " + log + " is selected: nothing has been touched, " + log +
         " is left as it was.\n";
}

std::string folders_gone(size_t count, bool chosen) {
  const std::string of = chosen ? "Of the selected entries, " : "Of the entries, ";
  // Only a count of exactly 1 takes the singular wording; 0 and every larger count take the
  // plural. chosen selects which opening phrase is used.
  if (count == 1)
    return of +
           "1 goes back to a folder that is not there: it cannot be restored until that "
           "folder is back.\n";
  return of + std::to_string(count) +
         " go back to folders that are not there: they cannot be restored until those folders "
         "are back.\n";
}

std::string late_volume_kept(const std::string& volume) {
  return "The entries of " + volume_named(volume) +
         " added while the run started stay in virus.id as they are.\n";
}

std::string taking_up() {
  return "The last run in this folder did not finish: its entries are taken up again from "
         "virus.old.\n";
}

std::string placed_left_log(const std::string& log) {
  return "The last run in this folder had written its new " + log + ": it is now in place.\n";
}

std::string nothing_handed_over() {
  return "The last run in this folder stopped before it handed its log over: nothing to take "
         "up.\n";
}

std::string nothing_to_take_up(const std::string& log) {
  return "The last run in this folder handed " + log +
         " over to virus.old, but there is no virus.old now: nothing to take up.\n";
}

std::string backup_not_handed_over(const std::string& why) {
  return "\nThe last run in this folder did not finish, but virus.old is not the log it handed "
         "over: " + why + ".\nNothing has been touched. If virus.old holds the entries to "
         "restore, rename it to action.log (or virus.id); then delete OM_UNDO.RUN and start "
         "om_undo again.\n";
}

std::string not_a_regular_log(const std::string& name, const std::string& why) {
  return "\n" + name + " is " + why +
         ".\nNothing has been touched. Replace it with the log itself, or remove it, and start "
         "om_undo again.\n";
}

std::string cannot_take_up(const std::string& why) {
  return "\nCannot take up the last run's entries: " + why +
         "\nNothing has been restored. The next run in this folder tries again.\n";
}

std::string respelling_left(const std::string& temp, const std::string& name,
                            const std::string& why) {
  // The temporary name, the wanted name and the reason all pass through visible, since each can
  // come from the disk.
  return "A rename cut short left " + visible(name) + " as " + visible(temp) +
         ", and it cannot have its name back: " + visible(why) + "\n";
}

std::string cannot_finish_placing(const std::string& log, const std::string& why) {
  return "\nThe new " + log + " could not be put in place: " + why +
         "\nIt is in OM_UNDO.NEW; the next run in this folder puts it in place.\n";
}

std::string missing(const std::string& path) { return "MISSING: " + visible(path) + "\n"; }

std::string unreachable(const std::string& path, const std::string& why) {
  return "UNREACHABLE: " + visible(path) + " (" + visible(why) + ")\n";
}

// Neither question ends in a line end: kept_in_question or blocked_in_question, and then choices,
// are added on the same line.
std::string move_question(const std::string& path) { return "Move file " + visible(path) + " ?"; }

std::string rename_question(const std::string& path) {
  return "Rename file " + visible(path) + " ?";
}

std::string kept_in_question(const std::string& kept) {
  // The leading space lets this sentence sit directly after move_question or rename_question.
  return " A file is in its place: Y keeps it as " + visible(kept) + ".";
}

std::string blocked_in_question(bool move, const std::string& why) {
  // move picks the verb, "moved" or "renamed". The text begins with a space, as kept_in_question
  // does.
  return std::string(" It cannot be ") + (move ? "moved" : "renamed") + " back: " + visible(why) +
         ".";
}

std::string choices() { return " : [Y/N/S/A/Q/?] : "; }

std::string help(const std::string& log) {
  // One line for each of the five answers shown by choices, apart from '?'. Each line names the
  // log, so the wording matches whichever log is being worked on.
  return "\nY = Restore file and remove entry from " + log +
         "\nN = Do not restore file but remove entry from " + log +
         "\nS = Skip file and do not remove entry from " + log +
         "\nA = Restore all files and clear " + log + "\nQ = Quit program.\n";
}

std::string no_key_stops() { return "\nNo key can be read: the restore stops here.\n"; }

std::string stop_stops() { return "Interrupted: the restore stops here.\n"; }

std::string restored(bool move, const std::string& kept) {
  // With an empty kept, the result is just "Moved" or "Renamed" and a line end. Otherwise a second
  // line names the file that was kept aside.
  std::string text = move ? "Moved\n" : "Renamed\n";
  if (!kept.empty()) text += "The file that was in its place is kept as " + visible(kept) + "\n";
  return text;
}

std::string restored_already(bool move) {
  return std::string(move ? "Moved" : "Renamed") +
         ": it was back in its place already; the quarantined one is deleted\n";
}

std::string answered_before(char answer) {
  // The answer character is inserted as given, for example 'S' gives " (answered S before ...)".
  return std::string(" (answered ") + answer + " before the last run was cut short)\n";
}

std::string answered_all_before() {
  return "A was answered here before the last run was cut short: the rest are restored.\n";
}

std::string restored_before(const std::string& old_path) {
  return "Restored by the last run, which was cut short: " + visible(old_path) + "\n";
}

std::string kept_before(const std::string& kept) {
  return "The file that was in its place was kept as " + visible(kept) +
         " by the last run, which was cut short\n";
}

std::string not_removed(const std::string& quarantined, const std::string& why) {
  return "Copied back, but " + visible(quarantined) + " could not be deleted: " + visible(why) +
         "\nThe entry stays.\n";
}

std::string not_restored(bool move, const std::string& why) {
  return (move ? "Not moved: " : "Not renamed: ") + visible(why) + "\n";
}

std::string own_file_place(const std::string& name) {
  // A reason phrase with no capital and no full stop, so it fits after "Not moved: " in
  // not_restored or inside a preview line's parentheses.
  return "its place is " + name + " in the log's folder, a file om_undo itself uses";
}

std::string untrusted_link(const std::string& link) {
  return visible(link) + " is a link that another user could have put there";
}

std::string drive_not_here(char letter) {
  // The letter is used as given: 'E' gives "drive E:" and the hint "--drive E:=FOLDER".
  const std::string drive = std::string(1, letter) + ":";
  return "a Windows path on drive " + drive + ", which is no folder here (--drive " + drive +
         "=FOLDER gives it the one it is mounted at)";
}

std::string share_not_here() { return "a Windows path on a share, which is no folder here"; }

std::string no_name_to_keep(int last) {
  // last is the highest number tried. With 99, the text says that every name from (1) to (99) is
  // taken.
  return "the file in its place cannot be kept aside: every name from (1) to (" +
         std::to_string(last) + ") beside it is taken";
}

std::string copy_stopped() { return "stopped by a stop request"; }

std::string still_there_after_deletion() {
  return "it is still there after the file system said it was deleted";
}

namespace {

// A size as the progress line gives it: KiB, MiB, or GiB with a decimal.
std::string size_shown(double bytes) {
  // Below 1 MiB the size is shown in KiB with no decimal; below 10 GiB, in whole MiB; from 10 GiB
  // up, in GiB with one decimal. For example, 3 GiB is shown as "3072 MiB" and 20 GiB as "20.0
  // GiB". snprintf never writes past the 32 bytes.
  char shown[32];
  if (bytes < 1024.0 * 1024)
    std::snprintf(shown, sizeof shown, "%.0f KiB", bytes / 1024);
  else if (bytes < 10.0 * 1024 * 1024 * 1024)
    std::snprintf(shown, sizeof shown, "%.0f MiB", bytes / (1024 * 1024));
  else
    std::snprintf(shown, sizeof shown, "%.1f GiB", bytes / (1024.0 * 1024 * 1024));
  return shown;
}

}  // namespace

// The cast to int rounds down, so 999 of 1000 bytes shows 99%. The first test gives 100 whenever
// copied has reached size, which also covers a size of 0 before any division. The speed uses the
// same units as the size, followed by "/s".
std::string copy_progress(uint64_t copied, uint64_t size, double bytes_per_second) {
  // Rounded down: 100% only once the last byte is there.
  const int percent = copied >= size ? 100
                                     : static_cast<int>(100.0 * static_cast<double>(copied) /
                                                        static_cast<double>(size));
  return "Copying: " + std::to_string(percent) + "% of " +
         size_shown(static_cast<double>(size)) + ", " + size_shown(bytes_per_second) + "/s";
}

std::string drive_question(const std::string& volume) {
  return "What Drive Letter points to " + volume + ": (Esc skips it) ";
}

std::string drive_taken(char letter, const std::string& holder) {
  // holder goes through volume_named, so an empty holder reads as "the empty volume name".
  return "\n" + std::string(1, letter) + ": already points to " + volume_named(holder) + "\n";
}

std::string all_letters_taken(const std::string& volume) {
  // Names the volume through volume_named and tells that Esc skips it for this run only.
  return "All 26 drive letters are taken; Esc skips " + volume_named(volume) + " for this run.\n";
}

std::string drive_confirm(char letter, const std::string& volume) {
  return "\nDoes " + std::string(1, letter) + ": map to " + volume + ": (Y/n)";
}

std::string volume_skipped(const std::string& volume) {
  return "\nThe entries of " + volume_named(volume) + " stay in virus.id as they are.\n";
}

std::string updating(const std::string& log) { return "Updating " + log + "\n"; }

std::string cannot_write_new_log(const std::string& log, const std::string& why) {
  // Same closing wording as the take-up case: virus.old keeps the entries from before the run, so
  // the next run can start again from there.
  return "The new " + log + " could not be written: " + why +
         "\nvirus.old holds the entries as they were before this run.\n"
         "The next run in this folder takes them up again.\n";
}

std::string cannot_place_new_log(const std::string& log, const std::string& why) {
  // The same sentences as cannot_finish_placing, except that the text does not start with an empty
  // line.
  return "The new " + log + " could not be put in place: " + why +
         "\nIt is in OM_UNDO.NEW; the next run in this folder puts it in place.\n";
}

std::string cannot_remove_marker(const std::string& why) {
  // Used once the new log is in place, so the next run only has the marker left to remove.
  return "Cannot delete OM_UNDO.RUN: " + why +
         "\nThe new log is in place; the next run in this folder only removes OM_UNDO.RUN.\n";
}

std::string no_log() { return "There is neither action.log nor virus.id here.\n"; }

std::string list_too_many(const std::string& log, size_t limit) {
  return log + " has more than " + std::to_string(limit) + " entries: a run would refuse it.\n";
}

std::string list_heading(const std::string& log) { return log + ", newest entry first:\n"; }

std::string list_taken_up_heading(const std::vector<std::string>& sources) {
  // Names are joined with ", ", and " and " goes before the last one. {"virus.old", "action.log"}
  // gives "virus.old and action.log", and three names give "a, b and c". An empty list leaves the
  // names empty.
  std::string names;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i) names += i + 1 == sources.size() ? " and " : ", ";
    names += sources[i];
  }
  return "The last run in this folder did not finish: a run takes up its entries first.\n" +
         names + ", newest entry first:\n";
}

std::string list_untrusted(const std::string& why) {
  return "OM_UNDO.RUN in this folder was not left by an om_undo run of this user: " + why +
         ".\nA run would refuse to start.\n";
}

std::string list_another_run() {
  return "Another om_undo run is working in this folder: what it will leave cannot be shown "
         "yet. Try again once it has finished.\n";
}

std::string list_backup_changed(const std::string& why) {
  // The same reason as backup_not_handed_over, phrased for the preview: it says what a run would
  // do, not what was done.
  return "The last run in this folder did not finish, but virus.old is not the log it handed "
         "over: " + why + ".\nA run would refuse to start: if virus.old holds the entries to "
         "restore, rename it to action.log (or virus.id); then delete OM_UNDO.RUN and start "
         "om_undo again.\n";
}

std::string list_cannot_take_up(const std::string& why) {
  // why is inserted without visible and is followed directly by a line end.
  return "The last run in this folder did not finish, and its entries cannot be taken up: " +
         why + "\nA run would stop there, with nothing restored.\n";
}

namespace {

std::string restore_what(bool move, const std::string& from, const std::string& to) {
  // move picks the verb, and both paths pass through visible. The list_ lines below build on this
  // phrase.
  return (move ? "move " : "rename ") + visible(from) + " back to " + visible(to);
}

}  // namespace

std::string list_restore(bool move, const std::string& from, const std::string& to) {
  return "RESTORE: " + restore_what(move, from, to);
}

std::string list_restore_keeping(bool move, const std::string& from, const std::string& to,
                                 const std::string& kept) {
  return "RESTORE: " + restore_what(move, from, to) + ", keeping the file there as " +
         visible(kept);
}

std::string list_restore_bytes_there(bool move, const std::string& from, const std::string& to) {
  // Reuses bytes_there_reason, so the preview's parenthesis matches the reason text given
  // elsewhere.
  return "RESTORE: " + restore_what(move, from, to) + " (" + bytes_there_reason() + ")";
}

std::string list_refused(bool move, const std::string& from, const std::string& to,
                         const std::string& why) {
  return "BLOCKED: " + restore_what(move, from, to) + " (" + visible(why) + ")";
}

std::string list_blocked(bool move, const std::string& from, const std::string& to) {
  // Names the target first, then the source: the file already at the target is what blocks the
  // restore.
  return "BLOCKED: " + visible(to) + " exists, so " + visible(from) + " cannot be " +
         (move ? "moved" : "renamed") + " back";
}

std::string list_folder_gone(bool move, const std::string& from, const std::string& to,
                             const std::string& why) {
  return "FOLDER GONE: " + restore_what(move, from, to) + " (" + visible(why) + ")";
}

std::string list_missing(const std::string& path) { return "MISSING: " + visible(path); }

std::string list_unreachable(const std::string& path, const std::string& why) {
  return "UNREACHABLE: " + visible(path) + " (" + visible(why) + ")";
}

std::string list_not_a_file(const std::string& path) {
  return "NOT A REGULAR FILE: " + visible(path);
}

std::string list_not_asked(const std::string& path) {
  // The parenthesis comes from not_asked_reason, so it matches the reason text given elsewhere.
  return "NOT ASKED: " + visible(path) + " (" + not_asked_reason() + ")";
}

// kept is inserted as given, without visible.
std::string kept_reason(const std::string& kept) { return "the file there is kept as " + kept; }

std::string bytes_there_reason() { return "its bytes are there already"; }

std::string not_asked_reason() { return "neither a move nor a rename"; }

std::string list_entries(size_t total) { return std::to_string(total) + " entries: "; }

std::string list_selected_counts(size_t selected, size_t total) {
  // The prefix for list_counts when entries are chosen; list_entries gives the prefix when all
  // entries count.
  return std::to_string(selected) + " of " + std::to_string(total) + " entries selected: ";
}

std::string list_counts(const std::string& entries, size_t restore, size_t keeping, size_t missing,
                        size_t unreachable, size_t not_files, size_t blocked, size_t folder_gone,
                        size_t not_asked) {
  const auto n = [](size_t k) { return std::to_string(k); };
  // entries is the prefix from list_entries or list_selected_counts. The counts appear in the
  // sentence in the same order as the parameters.
  return entries + n(restore) + " would be restored (" + n(keeping) +
         " of them keeping a file in the way), " + n(missing) + " missing, " + n(unreachable) +
         " unreachable, " + n(not_files) + " not regular files, " + n(blocked) + " blocked, " +
         n(folder_gone) + " with their folder gone, " + n(not_asked) +
         " neither moves nor renames.\n";
}

std::string list_past_limit(size_t count, size_t limit) {
  return "A run takes " + std::to_string(limit) + " entries; the " + std::to_string(count) +
         " newer ones stay in the log as they are, for the run after it.\n";
}

// Ends in CR LF like the CSV rows. Its six columns are, in order, the word, kind, two paths,
// reason and code of each state row.
std::string csv_header() { return "state,kind,original path,quarantined path,reason,code\r\n"; }

std::string outcome_csv_header() {
  // Adds the "kept as" column between the two paths and the reason, matching the outcome rows.
  return "outcome,kind,original path,quarantined path,kept as,reason,code\r\n";
}

std::string cannot_use_plan(const std::string& name, const std::string& why) {
  // why is placed before a full stop, so it should not end in one. The plan's name passes through
  // visible.
  return "\nCannot use the plan " + visible(name) + ": " + why + ".\nNothing has been touched.\n";
}

std::string plan_not_owned() {
  return "it belongs to another user, who could have planted it (give it on standard input "
         "with --plan -, or make it yours)";
}

std::string left(const std::string& old_path, const std::string& new_path, const std::string& why) {
  // Gives the same text as record_left.
  return "LEFT: " + visible(old_path) + " (from " + visible(new_path) + "): " + visible(why) + "\n";
}

std::string not_in_log_reason() { return "the plan's row names no entry of the log now"; }

std::string plan_state_changed_start() { return "its state is now "; }

std::string plan_state_changed(const std::string& now, const std::string& planned) {
  // Starts with plan_state_changed_start's text, so both produce the same prefix.
  return plan_state_changed_start() + now + ", where the plan says " + planned;
}

std::string run_stopped_reason() { return "the run stopped before it"; }

std::string not_removed_reason(const std::string& quarantined, const std::string& why) {
  // Neither argument passes through visible, unlike in not_removed.
  return "copied back, but " + quarantined + " could not be deleted: " + why;
}

std::string volume_not_given(const std::string& volume) {
  // The volume goes through volume_named, so for "SYS" the text reads "No --drive for SYS: its
  // entries ...".
  return "No --drive for " + volume_named(volume) + " its entries stay in virus.id as they are.\n";
}

std::string record_heading(const std::string& time, const std::string& log,
                           const std::string& run_id, const std::string& user,
                           const std::string& host, const std::string& folder,
                           const std::string& version, const std::string& arguments) {
  // time, log, run_id and version are inserted as given; user, host, folder and arguments pass
  // through visible.
  return time + " om_undo, " + log + ", run " + run_id + ":\nBy " + visible(user) + " on " +
         visible(host) + " in " + visible(folder) + ", om_undo " + version +
         ", arguments: " + visible(arguments) + "\n";
}

std::string arguments_shown(const std::vector<std::string>& arguments) {
  // An empty argument list gives "none". Otherwise arguments are separated by single spaces, and
  // each is written either as it is or in single quotes.
  if (arguments.empty()) return "none";
  std::string shown;
  for (const std::string& a : arguments) {
    if (!shown.empty()) shown += ' ';
    // An argument counts as plain only if it is non-empty and every byte is in the listed set. An
    // empty argument therefore becomes '', and one with a space or a quote gets quoted.
    const bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789-_=.,/:@+%") == std::string::npos;
    if (plain) {
      shown += a;
      continue;
    }
    shown += '\'';
    // Each single quote inside an argument becomes '\'' in the single-quote form of a POSIX shell.
    // For example, it's is shown as 'it'\''s'.
    for (const char c : a) shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    shown += '\'';
  }
  return shown;
}

std::string record_skipped(const std::string& old_path, const std::string& new_path) {
  return "SKIPPED: " + visible(old_path) + " (the file stays at " + visible(new_path) +
         ", and its entry)\n";
}

std::string record_unreachable(const std::string& new_path, const std::string& old_path,
                               const std::string& why) {
  return "UNREACHABLE: " + visible(new_path) + " (the entry of " + visible(old_path) +
         " stays): " + visible(why) + "\n";
}

std::string record_left(const std::string& old_path, const std::string& new_path,
                        const std::string& why) {
  return "LEFT: " + visible(old_path) + " (from " + visible(new_path) + "): " + visible(why) +
         "\n";
}

std::string record_restored(bool move, const std::string& old_path, const std::string& from) {
  // move picks between "moved back" and "renamed back"; both paths pass through visible.
  return "RESTORED: " + visible(old_path) + (move ? " (moved back from " : " (renamed back from ") +
         visible(from) + ")\n";
}

std::string record_finished(const std::string& old_path, const std::string& from) {
  return "FINISHED: " + visible(old_path) + " (it was back in its place already; " + visible(from) +
         " is deleted)\n";
}

std::string record_restored_before(const std::string& old_path, const std::string& from) {
  return "RESTORED BEFORE: " + visible(old_path) + " (from " + visible(from) +
         ", by the last run, which was cut short)\n";
}

std::string record_kept_aside(const std::string& kept, const std::string& old_path) {
  return "KEPT ASIDE: " + visible(kept) + " (the file that was at " + visible(old_path) + ")\n";
}

std::string record_skipped_before(const std::string& old_path, const std::string& new_path) {
  return "SKIPPED BEFORE: " + visible(old_path) +
         " (by the last run, which was cut short; the file stays at " + visible(new_path) +
         ", and its entry)\n";
}

std::string record_dropped(const std::string& old_path, const std::string& new_path) {
  return "DROPPED: " + visible(old_path) + " (its entry; the file stays at " + visible(new_path) +
         ")\n";
}

std::string record_dropped_before(const std::string& old_path, const std::string& new_path) {
  return "DROPPED BEFORE: " + visible(old_path) +
         " (its entry, by the last run, which was cut short; the file stays at " +
         visible(new_path) + ")\n";
}

std::string record_missing(const std::string& new_path, const std::string& old_path) {
  // Names the quarantined path first and says that the entry was dropped.
  return "MISSING: " + visible(new_path) + " (the entry of " + visible(old_path) + " dropped)\n";
}

std::string record_respelling_left(const std::string& temp, const std::string& name,
                                   const std::string& why) {
  return "LEFT AS " + visible(temp) + ": " + visible(name) +
         " (a rename cut short, which could not be finished: " + visible(why) + ")\n";
}

std::string record_failed(const std::string& old_path, const std::string& from,
                          const std::string& why) {
  return "FAILED: " + visible(old_path) + " (from " + visible(from) + "): " + visible(why) + "\n";
}

std::string record_not_removed(const std::string& old_path, const std::string& from,
                               const std::string& why) {
  return "FAILED: " + visible(old_path) + " (copied back, but " + visible(from) +
         " could not be deleted; the entry stays): " + visible(why) + "\n";
}

std::string counts(size_t restored, size_t dropped, size_t kept, size_t missing,
                   size_t unreachable, size_t failed) {
  const auto n = [](size_t k) { return std::to_string(k); };
  return "Restored " + n(restored) + ", dropped " + n(dropped) + ", kept in the log " + n(kept) +
         ", missing " + n(missing) + ", unreachable " + n(unreachable) + ", failed " + n(failed) +
         ".";
}

std::string record_elsewhere(const std::string& own, const std::string& why,
                             const std::string& name) {
  return own + " in this folder was not written by om_undo for this user: " + why +
         ".\nIt is left as it is; this run is recorded in " + name + ".\n";
}

std::string cannot_write_record(const std::string& name, const std::string& why) {
  return name + " could not be written: " + why + "\nThe run goes on without its record.\n";
}

std::string summary(const std::string& counts, bool recorded, bool record_broken,
                    const std::string& record, const std::string& table,
                    const std::string& run_id) {
  if (record_broken)
    return counts + " The record " + record + " or " + table + " is incomplete (run " + run_id +
           ").\n";
  if (recorded) return counts + " Recorded in " + record + " and " + table + " as run " + run_id + ".\n";
  return counts + " Nothing changed, nothing recorded.\n";
}

}  // namespace text
