// The preview of a run (--list, --list --csv): what a run would do with
// each entry, newest first, and a count per state. It reads the logs as a
// run does (run_loading.h) and, after a run that did not finish, decides
// what the next run takes up as that run decides it
// (log_transaction::what_is_left), without taking the folder: it only
// looks and reads.
#ifndef OM_UNDO_PREVIEW_H
#define OM_UNDO_PREVIEW_H

#include <functional>
#include <string>
#include <string_view>

#include "console.h"
#include "disk.h"
#include "run_options.h"

/// A preview of a run, written through `out`: what it would do with each
/// entry, newest first, and a count per state; after a run that did not
/// finish, the entries the next run takes up. Reads the logs as a run does,
/// with the drive-letter questions at `io`, and changes nothing. Returns
/// what a run would for a log that cannot be read, is too long or cannot
/// be taken up, otherwise EXIT_DONE. Only the entries `options` selects are
/// shown, as a list or as comma-separated values.
int list_undo(console_io& io, disk& d, const std::function<void(std::string_view)>& out,
              const run_options& options = run_options());

struct undo_run;
struct undo_entry;

/// What the preview would say of entry `e` now: its state's word, as in the
/// CSV ("restore", "missing"...). A plan's row is held to it.
std::string preview_state_word(undo_run& run, const undo_entry& e);

#endif
