// The cells of the preview's comma-separated values (--list --csv), as they
// are written. Each rule is here once, so that a program reading that output
// back (a plan edited and given back) finds an entry's row by the very cells
// the entry is written as.
#ifndef OM_UNDO_CSV_CELLS_H
#define OM_UNDO_CSV_CELLS_H

#include <string>
#include <string_view>

/// One comma-separated field: quoted, its quotes doubled, when it holds a
/// comma, a quote or a line break; every other byte as it is.
std::string csv_field(std::string_view value);

/// A log's path as its cell holds it (before csv_field): the same file, and
/// never a formula. A spreadsheet evaluates a cell that starts with "=",
/// "+", "-", "@", a tab or a carriage return ("=HYPERLINK(...)" opens as a
/// link), and the log's paths are whatever the scanner was given. Such a
/// path is always relative: an absolute one starts with a separator, one on
/// a drive with its letter, and "=:\x" is no drive (om_undo, which resolves
/// a Windows path itself, takes it for a name in the log's folder). So "./"
/// before it names the same file (".\" where `backslash_separates`, on
/// Windows). A path that starts so after "./" steps of its own gets one
/// more, so that no two paths share a cell and a reader may compare an
/// entry's cell with the one it reads. Every other path is as it is.
std::string csv_path_cell(std::string_view path, bool backslash_separates);

/// The path a cell that csv_path_cell wrote stands for: the cell without
/// the "./" (".\" where `backslash_separates`) that it added, and any other
/// cell as it is. csv_cell_path(csv_path_cell(p)) is p for every path.
std::string csv_cell_path(std::string_view cell, bool backslash_separates);

#endif
