#include "csv_cells.h"

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_path_cell(std::string_view path, bool backslash_separates) {
  const auto separator = [&](char c) { return c == '/' || (backslash_separates && c == '\\'); };
  size_t i = 0;
  while (i + 1 < path.size() && path[i] == '.' && separator(path[i + 1])) i += 2;
  // What a spreadsheet takes for the start of a formula.
  constexpr std::string_view kFormula = "=+-@\t\r";
  if (i == path.size() || kFormula.find(path[i]) == std::string_view::npos)
    return std::string(path);
  return (backslash_separates ? ".\\" : "./") + std::string(path);
}

std::string csv_cell_path(std::string_view cell, bool backslash_separates) {
  // A cell of csv_path_cell's making starts with the step it added, and is
  // exactly what the rest would be written as.
  const std::string_view step = backslash_separates ? ".\\" : "./";
  if (cell.substr(0, 2) == step) {
    const std::string_view rest = cell.substr(2);
    if (csv_path_cell(rest, backslash_separates) == cell) return std::string(rest);
  }
  return std::string(cell);
}
