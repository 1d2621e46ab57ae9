// When the tool believes a file of its own in the log's folder. Anyone who
// may write to that folder can put a file there under one of its names, or
// a link to a file elsewhere: a journal the next run would obey, a record
// it would add to (forged lines kept among its own, or, through a hard
// link, another file of the operator's written to). So the journal and the
// record are believed only when each is a regular file of its own (not a
// link, one name) that belongs to the user running the tool or to the
// system itself (the superuser; on Windows the Administrators group and
// SYSTEM too, as files an administrator makes belong to the group).
#ifndef OM_UNDO_TRUSTED_FILE_H
#define OM_UNDO_TRUSTED_FILE_H

#include <string>

#include "disk.h"

/// Why the file `info` describes cannot be believed, in words that follow
/// its name ("it belongs to another user"); null when it can.
const char* untrusted_because(const file_info& info);

/// Whether the open `file` can be believed; why not in *why (also when the
/// system cannot say what it is).
bool trusted_file(disk_file& file, std::string* why);

#endif
