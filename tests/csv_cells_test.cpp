#include "csv_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(CsvCells, Fields) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"C:\\DATA\\budget.xls", "C:\\DATA\\budget.xls"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"\xFC\x01", "\xFC\x01"},
  };
  for (const auto& [value, field] : cases) EXPECT_EQ(field, csv_field(value)) << value;
}

// A path a spreadsheet would take for a formula is written as the same file
// from the log's folder; no two paths share a cell.
TEST(CsvCells, PathsNeverFormulas) {
  const struct {
    const char* path;
    const char* posix;    // where only "/" separates
    const char* windows;  // where "\" does too
  } cases[] = {
      // What a spreadsheet evaluates.
      {"=HYPERLINK(\"http://x\")", "./=HYPERLINK(\"http://x\")", ".\\=HYPERLINK(\"http://x\")"},
      {"+1.txt", "./+1.txt", ".\\+1.txt"},
      {"-rf", "./-rf", ".\\-rf"},
      {"@SUM(A1)", "./@SUM(A1)", ".\\@SUM(A1)"},
      {"\tx", "./\tx", ".\\\tx"},
      {"\rx", "./\rx", ".\\\rx"},
      {"=:\\x", "./=:\\x", ".\\=:\\x"},  // no drive: a name in the log's folder
      // Already from "./": one step more, so that it keeps a cell of its own.
      {"./=x", "././=x", ".\\./=x"},
      {".\\=x", ".\\=x", ".\\.\\=x"},  // "\" a separator on Windows only
      {"././-x", "./././-x", ".\\././-x"},
      // Nothing to evaluate: as it is.
      {"app/=x", "app/=x", "app/=x"},
      {"./x", "./x", "./x"},
      {".=x", ".=x", ".=x"},
      {"/=x", "/=x", "/=x"},
      {"\\\\srv\\=x", "\\\\srv\\=x", "\\\\srv\\=x"},
      {"C:\\=x", "C:\\=x", "C:\\=x"},
      {"./", "./", "./"},
      {".", ".", "."},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.posix, csv_path_cell(c.path, false));
    EXPECT_EQ(c.windows, csv_path_cell(c.path, true));
    // Read back, each cell is its path again.
    EXPECT_EQ(c.path, csv_cell_path(c.posix, false));
    EXPECT_EQ(c.path, csv_cell_path(c.windows, true));
  }
}

}  // namespace
