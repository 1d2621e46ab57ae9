// Which entries a run with --only and --exclude is about: those whose
// original path matches one of the --only patterns (every entry when there
// is none) and none of the --exclude patterns. A pattern is the whole path or a folder on
// it, with * standing for any run of characters (separators included, so
// that "*.xls" is every spreadsheet, in every folder) and ? for any one.
// Paths with a drive letter ("C:\...") are Windows paths: letter case is
// ignored and "\" and "/" are the same separator. Other paths compare as
// the system compares names: so too on Windows, byte for byte on POSIX.
// Both the path and the pattern are matched with their "." and ".." steps
// taken as text ("srv/share/../other/x" is "srv/other/x", "\" a separator
// wherever it is one above), so that a folder selects only what lies under
// it; a ".." that climbs above the path's start stays, and only a pattern
// that says so matches it. The pattern "." is the folder a relative path
// starts from: it selects every relative path that stays in it.
#ifndef OM_UNDO_SELECTION_H
#define OM_UNDO_SELECTION_H

#include <string>
#include <string_view>
#include <vector>

/// Whether `pattern` selects `path`: matches it whole, or matches a folder
/// that holds it (a separator after the pattern may be given or not), both
/// with their "." and ".." steps taken.
bool pattern_selects(std::string_view pattern, std::string_view path, bool names_ignore_case);

/// Whether any of `patterns` selects `path`; with none, every path is.
bool selected(const std::vector<std::string>& patterns, std::string_view path,
              bool names_ignore_case);

/// Whether an entry whose original path is `path` is one to act on: one of
/// `only` selects it (or there is none), and none of `exclude` does. An
/// exclusion wins, so that one pattern takes a real infection out of all
/// that --only chose.
bool selected(const std::vector<std::string>& only, const std::vector<std::string>& exclude,
              std::string_view path, bool names_ignore_case);

#endif
