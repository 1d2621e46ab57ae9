// Fuzzes the plan reader (--plan), which reads whatever file an operator
// gives. Two properties:
// - any bytes are read safely, and either refused with a reason or read as
//   rows of a known kind, no more than the limit;
// - rows that were read, written back as the preview writes them, read
//   again as the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csv_cells.h"
#include "plan_file.h"
#include "undo_entry.h"

namespace {

const size_t kRows = 64;

const char* kind_word(int kind) {
  return kind == KIND_MOVE ? "move" : kind == KIND_RENAME ? "rename" : "other";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<plan_row> rows;
  std::string why;
  if (!read_plan(bytes, kRows, &rows, &why)) {
    if (why.empty() || !rows.empty()) std::abort();
    return 0;
  }
  if (rows.size() > kRows) std::abort();
  std::string again = "state,kind,original path,quarantined path,reason,code\r\n";
  for (const plan_row& r : rows) {
    if (r.state.empty() || (r.kind != KIND_MOVE && r.kind != KIND_RENAME && r.kind != KIND_OTHER))
      std::abort();
    again += csv_field(r.state) + "," + kind_word(r.kind) + "," + csv_field(r.old_cell) + "," +
             csv_field(r.new_cell) + ",,\r\n";
  }
  std::vector<plan_row> reread;
  if (!read_plan(again, kRows, &reread, &why) || reread.size() != rows.size()) std::abort();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (reread[i].state != rows[i].state || reread[i].kind != rows[i].kind ||
        reread[i].old_cell != rows[i].old_cell || reread[i].new_cell != rows[i].new_cell)
      std::abort();
  }
  return 0;
}
