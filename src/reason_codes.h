// A stable code beside each reason a program reads (--csv, --json and
// OM_UNDO.CSV): the reason's text is the system's own, in its language, or
// one of this tool's, with a path in it; the code is one word that means
// the same on every system and in every language ("no-space",
// "access-denied", "folder-gone"...), so that a table gathered from many
// servers can be sorted and acted on. The manual page lists them.
#ifndef OM_UNDO_REASON_CODES_H
#define OM_UNDO_REASON_CODES_H

#include <string>
#include <string_view>

/// The code of `why`, a reason this tool gave or the system's description
/// of an error (system_reason_code, platform.h); "" for no reason, "other"
/// for one that is neither.
std::string reason_code(std::string_view why);

#endif
