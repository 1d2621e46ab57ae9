// What names a run in the record (OM_UNDO.LOG and OM_UNDO.CSV): its id and
// the time each line is written, with its offset from UTC, so that records
// gathered from servers in several time zones sort and compare.
#ifndef OM_UNDO_RUN_IDENTITY_H
#define OM_UNDO_RUN_IDENTITY_H

#include <string>

/// An id for a run given none (--run-id): the local date and time and six
/// random hexadecimal digits, "20240501-140307-3fa9c2"; two runs started in
/// the same second differ.
std::string made_run_id();

/// The local date and time now with its offset from UTC, ISO 8601:
/// "2024-05-01T14:03:07+02:00".
std::string local_time_with_offset();

#endif
