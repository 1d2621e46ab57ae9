// Restores that overlap. Under A (or --yes) nothing is asked, and on a
// share that answers slowly a run spends its time waiting for one round
// trip after another. So a run of consecutive entries, a window, is looked
// at and renamed back from a few threads at once, and what became of each
// is then shown and recorded in log order, as a run that takes them one at
// a time would have shown it: the same screen, record, new log and journal.
//
// That holds only while no entry of a window can change what another finds.
// A restore that did not go through one rename (a file in the way kept
// aside, a copy to another file system, a change of letter case) is done
// again after the window, in its place, the usual way: that is safe, as a
// rename that failed changed nothing. By then the later entries of its
// window are back already, so none of them may name a path it looks at or
// makes; this rule keeps them apart.
#ifndef OM_UNDO_RESTORE_WINDOW_H
#define OM_UNDO_RESTORE_WINDOW_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// The most entries one window takes: enough to keep the threads busy, few
/// enough that their lines reach the screen soon.
constexpr size_t kWindowMost = 64;

/// The threads a window's restores overlap in, besides the run's own: a
/// share's round trips at once, few enough for any system.
constexpr size_t kWindowThreads = 15;

/// One entry as the window rule sees it: where its file is (quarantined)
/// and where it goes back to.
struct window_entry {
  std::string_view from, to;
};

/// How many consecutive entries of `entries` (in the order the run takes
/// them, newest first) form one window from `start`, at most `most`: 1 when
/// the entry at `start` must stand alone, 0 past the end. The `waiting`
/// entries just before `start` (restores not yet finished: a group of
/// copies) count as earlier entries of the window, though none of it.
///
/// The rule: a window ends before the first entry that names a path an
/// earlier entry of the window names (either side, quarantined or original,
/// however it is spelt in ways a file system may take as one: "/" or "\",
/// doubled separators and "." steps, letter case, any byte past ASCII,
/// final dots and blanks), or that names a path in a folder where an
/// earlier entry names one while either name is of a shape a restore there
/// may make or look for (a file kept aside "NAME (1).EXT", a copy on its
/// way "OMU*.TMP", a name in between "OM_UNDO.Cnn") or that may be another
/// name's spelling (a short name with "~", a stream after ":"); an entry
/// with a ".." step after a name, whose place a link on the way decides,
/// stands alone.
size_t window_size(const std::vector<window_entry>& entries, size_t start, size_t waiting = 0,
                   size_t most = kWindowMost);

#endif
