// The run's first steps, which the preview (preview.h) takes as the run
// takes them: the log chosen, opened and loaded, a log's name checked, the
// drive letters given. Defined in undo_run.cpp; for the run and its
// preview only.
#ifndef OM_UNDO_RUN_LOADING_H
#define OM_UNDO_RUN_LOADING_H

#include <memory>
#include <optional>
#include <string>

#include "disk.h"
#include "journal.h"
#include "text_file.h"
#include "undo_run.h"

// A step that ends the run gives the exit status to end with; one that lets
// it go on gives nothing.
using step_result = std::optional<int>;
inline const step_result kGoOn = std::nullopt;

/// The run's log is `log_name`, read and written in its format.
void choose_format(undo_run& run, const std::string& log_name);

/// Opens "action.log", or "virus.id" when there is no "action.log", and
/// chooses the format with it. EXIT_DONE when there is neither.
step_result open_log(undo_run& run, std::unique_ptr<disk_file>* log);

/// Reads the log `shown_name`, open in `reader`, into the entry table, up to
/// what is there now. A log with too many entries is not read at all, unless
/// the run takes one up.
step_result load_log(undo_run& run, line_reader& reader, const std::string& shown_name,
                     bool hold_cut_line);

/// Whether `name` is where a log may be: nothing, or a regular file of its
/// own. A link there is refused before anything is renamed.
step_result check_log_name(undo_run& run, const std::string& name);

/// Whether the entry whose original path is `old_path` is one the run acts
/// on: --only chose it and --exclude did not (selection.h).
bool entry_selected(const undo_run& run, std::string_view old_path);

/// The letters --drive gave, before any line asks for one.
void give_drive_letters(undo_run& run);
/// The drive letters the run cut short was given, as given: nothing is
/// asked again.
void give_drive_letters_left(undo_run& run, const journal_state& left);

#endif
