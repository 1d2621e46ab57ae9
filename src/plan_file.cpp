/*
 * Turns a plan's bytes into rows. A leading byte-order mark is dropped, and csv_reader splits the
 * rest into rows of fields, keeping its position and line count between calls. The first row must
 * match kHeader, with or without its last column. Each later row must have as many fields as that
 * header, a known kind and a non-empty state. Any fault, including too many rows, clears every row
 * gathered and returns 0 with the reason.
 */
#include "plan_file.h"

#include "undo_entry.h"

namespace {

// The preview's header; its reasons' codes come last, in a column that
// plans written before it had not.
const char* const kHeader[] = {"state",  "kind", "original path", "quarantined path",
                               "reason", "code"};
// Six, so a header of five fields (without "code") or six is taken.
constexpr size_t kFields = sizeof kHeader / sizeof kHeader[0];

// Reads one row of fields at a time, RFC 4180 as csv_field writes them.
class csv_reader {
 public:
  explicit csv_reader(std::string_view bytes) : s_(bytes) {}

  /// The next row's fields: 1, 0 at the end, -1 with what is wrong.
  int next(std::vector<std::string>* fields, std::string* why) {
    fields->clear();
    // An empty line is no row.
    while (at_ < s_.size() && (s_[at_] == '\n' || s_.compare(at_, 2, "\r\n") == 0)) {
      // Each skipped line end still counts towards line_, so reported line numbers match the file.
      at_ += s_[at_] == '\n' ? 1 : 2;
      ++line_;
    }
    // Only empty lines were left, or nothing: the end of the rows.
    if (at_ == s_.size()) return 0;
    // A quoted field may span lines, so a row's own line is noted before its fields advance line_.
    row_line_ = line_;
    for (;;) {
      fields->emplace_back();
      if (!field(&fields->back(), why)) return -1;
      // The last row may end without a line break.
      if (at_ == s_.size()) return 1;
      const char c = s_[at_];
      if (c == ',') {
        ++at_;
        continue;
      }
      if (c == '\n' || s_.compare(at_, 2, "\r\n") == 0) {
        at_ += c == '\n' ? 1 : 2;
        ++line_;
        return 1;
      }
      *why = "line " + std::to_string(line_) + ": a quoted field goes on after its closing quote";
      return -1;
    }
  }

  size_t row_line() const { return row_line_; }

 private:
  // One field, up to the comma or line end after it.
  bool field(std::string* out, std::string* why) {
    if (at_ < s_.size() && s_[at_] == '"') {
      // The unclosed-quote message names the line where the quote opened, not the end of input.
      const size_t opened = line_;
      for (++at_;; ++at_) {
        if (at_ == s_.size()) {
          *why = "line " + std::to_string(opened) + ": a quoted field is never closed";
          return false;
        }
        const char c = s_[at_];
        if (c == '"') {
          // A doubled quote is one literal quote: "a""b" gives a"b.
          if (at_ + 1 < s_.size() && s_[at_ + 1] == '"') {
            *out += '"';
            ++at_;
            continue;
          }
          ++at_;
          return true;
        }
        // A line break inside quotes is kept in the field and still counted.
        if (c == '\n') ++line_;
        *out += c;
      }
    }
    for (; at_ < s_.size(); ++at_) {
      const char c = s_[at_];
      // The delimiter is left in place for next() to act on.
      if (c == ',' || c == '\n' || s_.compare(at_, 2, "\r\n") == 0) return true;
      // Quotes and line breaks are only ever inside quoted fields.
      if (c == '"' || c == '\r') {
        *why = "line " + std::to_string(line_) +
               (c == '"' ? ": a quote inside a field that is not quoted"
                         : ": a carriage return outside quotes");
        return false;
      }
      *out += c;
    }
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
  size_t line_ = 1;
  size_t row_line_ = 1;
};

int kind_of(const std::string& word) {
  if (word == "move") return KIND_MOVE;
  if (word == "rename") return KIND_RENAME;
  if (word == "other") return KIND_OTHER;
  // Any other word, "Move" included, is refused.
  return -1;
}

}  // namespace

int read_plan(std::string_view bytes, size_t max_rows, std::vector<plan_row>* rows,
              std::string* why, bool* utf8) {
  rows->clear();
  if (bytes.size() > kPlanMaxBytes) {
    *why = "it is larger than " + std::to_string(kPlanMaxBytes >> 20) + " MiB";
    return 0;
  }
  // A spreadsheet or --utf8 may have put a byte-order mark first.
  const bool marked = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (marked) bytes.remove_prefix(3);
  if (utf8) *utf8 = marked;
  csv_reader reader(bytes);
  std::vector<std::string> fields;
  int got = reader.next(&fields, why);
  if (got < 0) return 0;
  const size_t columns = fields.size();
  // An empty file gives got == 0, which fails here as a missing header.
  bool header = got == 1 && (columns == kFields || columns == kFields - 1);
  for (size_t i = 0; header && i < columns; ++i) header = fields[i] == kHeader[i];
  if (!header) {
    *why = "it does not start with the header om_undo --list --csv writes";
    return 0;
  }
  // The loop stops on 0 at the end, on -1 with why set, or through a break while got is still 1.
  while ((got = reader.next(&fields, why)) == 1) {
    const std::string where = "line " + std::to_string(reader.row_line()) + ": ";
    if (fields.size() != columns) {
      *why = where + std::to_string(fields.size()) + " fields, not " + std::to_string(columns);
      break;
    }
    const int kind = kind_of(fields[1]);
    if (kind < 0 || fields[0].empty()) {
      *why = where + (fields[0].empty() ? std::string("no state")
                                        : "the kind is not move, rename or other");
      break;
    }
    // Checked before the push: max_rows rows pass and one more fails; 0 refuses any row.
    if (rows->size() == max_rows) {
      *why = "it has more than " + std::to_string(max_rows) + " rows";
      break;
    }
    // The reason and code fields are not kept.
    rows->push_back({std::move(fields[0]), kind, std::move(fields[2]), std::move(fields[3]),
                     reader.row_line()});
  }
  // A break (got 1) and a reader error (got -1) both land here.
  if (got != 0) {
    rows->clear();
    return 0;
  }
  return 1;
}
