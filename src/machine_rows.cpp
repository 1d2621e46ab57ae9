#include "machine_rows.h"

#include <cstdint>

#include "csv_cells.h"
#include "messages.h"
#include "undo_entry.h"

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, with its
// code point in *cp; 0 where none starts there (a stray continuation byte,
// a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
size_t utf8_sequence(std::string_view s, uint32_t* cp) {
  const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    *cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    *cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    *cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < low || b(1) > high) return 0;
  for (size_t i = 1; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    *cp = (*cp << 6) | (b(i) & 0x3Fu);
  }
  return n;
}

void append_unit(std::string& out, uint32_t unit) {
  const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 15];
}

const char* kind_word(int kind) {
  return kind == KIND_MOVE ? "move" : kind == KIND_RENAME ? "rename" : "other";
}

std::string converted(const row_style& style, const std::string& value, bool utf8) {
  return style.to_utf8 && !utf8 ? style.to_utf8(value) : value;
}

// A CSV field: on a console its control bytes shown as escapes, as
// everywhere; for a file or a pipe its bytes kept.
std::string csv_cell(const row_style& style, const std::string& value, bool utf8) {
  const std::string v = converted(style, value, utf8);
  return csv_field(style.escape_controls ? text::visible(v) : v);
}

// A path's cell is never a formula to a spreadsheet (csv_path_cell).
std::string csv_path(const row_style& style, const std::string& path, bool utf8) {
  return csv_cell(style, csv_path_cell(path, style.backslash_separates), utf8);
}

std::string json_field(const row_style& style, const char* name, const std::string& value,
                       bool utf8) {
  return std::string(",\"") + name + "\":" + json_string(converted(style, value, utf8));
}

}  // namespace

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (size_t i = 0; i < bytes.size();) {
    uint32_t cp = 0;
    const size_t n = utf8_sequence(bytes.substr(i), &cp);
    if (n == 0) {
      // A byte of no valid character, escaped so that it comes back.
      append_unit(out, 0xDC00u + static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    i += n;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_unit(out, cp);
    } else {
      cp -= 0x10000;
      append_unit(out, 0xD800u + (cp >> 10));
      append_unit(out, 0xDC00u + (cp & 0x3FFu));
    }
  }
  return out + "\"";
}

std::string state_header(const row_style& style) { return style.json ? "" : text::csv_header(); }

namespace {

// One entry's row, as JSON or as a CSV line: its word under `word_key`
// ("state" or "outcome"), kind, both paths, the name a file in the way was
// kept as when `with_kept`, the reason and its code.
std::string entry_row_text(const row_style& style, const char* word_key, const entry_row& row,
                           bool with_kept) {
  if (style.json) {
    std::string out = "{\"" + std::string(word_key) + "\":" + json_string(row.word) +
                      ",\"kind\":\"" + kind_word(row.kind) + "\"" +
                      json_field(style, "original", row.old_path, row.utf8) +
                      json_field(style, "quarantined", row.new_path, row.utf8);
    if (with_kept) out += json_field(style, "kept_as", row.kept, row.utf8);
    return out + json_field(style, "reason", row.reason, row.utf8) +
           json_field(style, "code", row.code, row.utf8) + "}\n";
  }
  std::string out = row.word + "," + kind_word(row.kind) + "," +
                    csv_path(style, row.old_path, row.utf8) + "," +
                    csv_path(style, row.new_path, row.utf8);
  if (with_kept) out += "," + csv_path(style, row.kept, row.utf8);
  return out + "," + csv_cell(style, row.reason, row.utf8) + "," +
         csv_cell(style, row.code, row.utf8) + "\r\n";
}

}  // namespace

std::string state_row(const row_style& style, const entry_row& row) {
  return entry_row_text(style, "state", row, false);
}

std::string outcome_header(const row_style& style) {
  return style.json ? "" : text::outcome_csv_header();
}

std::string outcome_row(const row_style& style, const entry_row& row) {
  return entry_row_text(style, "outcome", row, true);
}

std::string json_counts(const std::vector<std::pair<std::string, size_t>>& counts,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = "{\"counts\":{";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) out += ",";
    out += json_string(counts[i].first) + ":" + std::to_string(counts[i].second);
  }
  out += "}";
  for (const auto& field : fields) out += "," + json_string(field.first) + ":" + field.second;
  return out + "}\n";
}

std::string table_header() {
  return "run id,time,host,user,folder,version,command line,outcome,kind,original path,"
         "quarantined path,kept as,reason,code\r\n";
}

std::string table_row(const run_options& options, const std::string& time, const entry_row& row) {
  row_style style;
  style.backslash_separates = options.backslash_separates;
  std::string command = "om_undo";
  if (!options.arguments.empty()) command += " " + text::arguments_shown(options.arguments);
  return csv_field(options.run_id) + "," + csv_field(time) + "," + csv_field(options.host) + "," +
         csv_field(options.user) + "," + csv_field(options.folder) + "," +
         csv_field(options.version) + "," + csv_field(command) + "," + row.word + "," +
         kind_word(row.kind) + "," + csv_path(style, row.old_path, true) + "," +
         csv_path(style, row.new_path, true) + "," + csv_path(style, row.kept, true) + "," +
         csv_field(row.reason) + "," + csv_field(row.code) + "\r\n";
}

bool machine(const run_options& options) { return options.csv || options.json; }

row_style row_style_of(const run_options& options) {
  row_style style;
  style.json = options.json;
  style.backslash_separates = options.backslash_separates;
  style.escape_controls = options.output_is_console;
  if (options.utf8) style.to_utf8 = options.to_utf8;
  return style;
}

std::string start_of_rows(const run_options& options) {
  return options.csv && options.utf8 ? "\xEF\xBB\xBF" : "";
}
