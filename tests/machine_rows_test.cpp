// Rows for a program: JSON strings in ASCII that give back every byte (the
// surrogateescape convention), and the rows of the preview and of a run.
#include "machine_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "undo_entry.h"

namespace {

TEST(MachineRows, JsonStringsAreAsciiAndGiveBackEveryByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"C:\\DATA\\\"a\".xls", "\"C:\\\\DATA\\\\\\\"a\\\".xls\""},
      {std::string("\x01\t\n\r\x1b\x7f", 6), "\"\\u0001\\u0009\\u000a\\u000d\\u001b\\u007f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      // Valid UTF-8: its characters, above U+FFFF as a pair.
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\\u00e9\\u20ac\\ud83d\\ude00\""},
      {"\xEF\xBB\xBF", "\"\\ufeff\""},
      {"\xF4\x8F\xBF\xBF", "\"\\udbff\\udfff\""},  // U+10FFFF, the last
      // Bytes of no character, each U+DC80 and up: an ANSI name, a stray
      // continuation, a sequence cut short, overlong forms, a surrogate,
      // past U+10FFFF.
      {"\xFC"
       "ber.doc",
       "\"\\udcfcber.doc\""},
      {"\x80", "\"\\udc80\""},
      {"\xE2\x82"
       "A",
       "\"\\udce2\\udc82A\""},
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},
      {"\xE0\x80\xAF", "\"\\udce0\\udc80\\udcaf\""},
      {"\xED\xB2\x80", "\"\\udced\\udcb2\\udc80\""},
      {"\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"\xC3", "\"\\udcc3\""},
  };
  for (const auto& [bytes, json] : cases) {
    EXPECT_EQ(json, json_string(bytes)) << bytes;
    for (const char c : json_string(bytes)) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  }
}

TEST(MachineRows, PreviewAndOutcomeRows) {
  const entry_row row{"restored", KIND_MOVE, "=a,b", "hold/\xFC", "a (1)", "x \"y\"", "other"};
  row_style csv;
  EXPECT_EQ("restored,move,\"./=a,b\",hold/\xFC,a (1),\"x \"\"y\"\"\",other\r\n",
            outcome_row(csv, row));
  EXPECT_EQ("restored,move,\"./=a,b\",hold/\xFC,\"x \"\"y\"\"\",other\r\n", state_row(csv, row));
  csv.backslash_separates = true;
  csv.escape_controls = true;
  const entry_row odd{"left", KIND_RENAME, "-x\x07", "y", "", "", ""};
  EXPECT_EQ("left,rename,.\\-x\\x07,y,,,\r\n", outcome_row(csv, odd));

  row_style json;
  json.json = true;
  EXPECT_EQ(
      "{\"outcome\":\"restored\",\"kind\":\"move\",\"original\":\"=a,b\",\"quarantined\":"
      "\"hold/\\udcfc\",\"kept_as\":\"a (1)\",\"reason\":\"x \\\"y\\\"\",\"code\":\"other\"}\n",
      outcome_row(json, row));
  EXPECT_EQ("", outcome_header(json));
  // --utf8: the names from the code page first, unless they are UTF-8
  // already (a plan's names written with --utf8).
  json.to_utf8 = [](std::string_view s) {
    std::string out;
    for (const char c : s) out += c == '\xFC' ? std::string("\xC3\xBC") : std::string(1, c);
    return out;
  };
  EXPECT_NE(std::string::npos, outcome_row(json, row).find("\"hold/\\u00fc\""));
  entry_row already = row;
  already.new_path = "hold/\xC3\xBC";
  already.utf8 = true;
  EXPECT_NE(std::string::npos, outcome_row(json, already).find("\"hold/\\u00fc\""));
  EXPECT_EQ("{\"counts\":{\"restored\":1,\"failed\":0},\"run_id\":\"r\",\"status\":0}\n",
            json_counts({{"restored", 1}, {"failed", 0}}, {{"run_id", "\"r\""}, {"status", "0"}}));
}

}  // namespace
