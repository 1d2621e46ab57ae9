// How om_undo ends, for whoever started it: a person, or a script or a
// playbook that decides from the status alone what to do next. Each status
// says one thing to do: nothing (0, 7), look at what was left (6), try
// again later (8), or have a person look (1, 2, 3).
#ifndef OM_UNDO_EXIT_STATUS_H
#define OM_UNDO_EXIT_STATUS_H

enum exit_status {
  // Every selected entry is back, or was already back (missing); or, with
  // no --only and no --exclude, there was no log to read.
  EXIT_DONE = 0,
  // The log holds more than max_entries entries: split it up.
  EXIT_TOO_MANY = 1,
  // The log did not fit in memory.
  EXIT_NO_MEMORY = 2,
  // What needs a person: a log that cannot be read, handed over, written or
  // trusted, a journal refused.
  EXIT_LOG_FAILED = 3,
  // No key could be read, or the run was asked to stop.
  EXIT_STOPPED = 4,
  // A wrong argument: nothing was run.
  EXIT_USAGE = 5,
  // A run without questions (--yes, --plan) is done, but some selected
  // entries are not back: a restore failed, a file could not be looked at,
  // a plan's row was left (its entry changed or gone). They stay in the
  // log. A volume left without --drive is left on purpose: no reason for
  // this status.
  EXIT_NOT_ALL = 6,
  // Nothing was selected: --only, --exclude or --plan left no entry (a
  // typo, or no such entry, or no log at all); nothing was handed over or
  // rewritten.
  EXIT_NOTHING_SELECTED = 7,
  // Another run is working in this folder, for a run and a preview alike:
  // nothing was touched; try again later.
  EXIT_BUSY = 8,
};

#endif
