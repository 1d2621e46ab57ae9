// The plan reader: what the preview writes comes back row for row, and
// anything else, however it was made, is refused whole with where and why.
#include "plan_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "undo_entry.h"

namespace {

const std::string kHeader = "state,kind,original path,quarantined path,reason,code\r\n";

// Turns each row into state|kind|old|new|line, so that a whole case compares as one vector. A
// refusal becomes the single string "refused", and the reason is left in *why. Kinds print as
// numbers: in the cases, move gives 1, rename gives 2 and other gives 0.
std::vector<std::string> read_back(const std::string& bytes, std::string* why, bool* utf8 = nullptr,
                                   size_t max_rows = 10) {
  std::vector<plan_row> rows;
  std::vector<std::string> shown;
  if (!read_plan(bytes, max_rows, &rows, why, utf8)) return {"refused"};
  for (const plan_row& r : rows)
    shown.push_back(r.state + "|" + std::to_string(r.kind) + "|" + r.old_cell + "|" + r.new_cell +
                    "|" + std::to_string(r.line));
  return shown;
}

TEST(PlanFile, ReadsWhatThePreviewWrites) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows;
  } cases[] = {
      {"no rows", kHeader, {}},
      {"rows in order, every kind",
       kHeader + "restore,move,app/a,hold/a,,\r\nmissing,rename,app/b,app/b.vir,,\r\n"
                 "not-asked,other,app/c,hold/c,neither a move nor a rename,not-asked\r\n",
       {"restore|1|app/a|hold/a|2", "missing|2|app/b|app/b.vir|3", "not-asked|0|app/c|hold/c|4"}},
      {"quoted cells: commas, doubled quotes, a line break",
       kHeader +
           "restore,move,\"app/a,\"\"b\"\"\",\"ho\nld\",\"x, y\",other\r\nblocked,move,c,d,,\r\n",
       {"restore|1|app/a,\"b\"|ho\nld|2", "blocked|1|c|d|4"}},
      {"cells as written: a formula's ./ stays, bytes of any value",
       kHeader + "restore,move,./=SUM(1),\xFC\x01\x7F,,\r\n",
       {"restore|1|./=SUM(1)|\xFC\x01\x7F|2"}},
      {"LF line ends, empty lines, no line end at the end",
       "state,kind,original path,quarantined path,reason,code\n\nrestore,move,a,b,,\n\r\n"
       "restore,move,c,d,,",
       {"restore|1|a|b|3", "restore|1|c|d|5"}},
      {"a plan from before the code column",
       "state,kind,original path,quarantined path,reason\r\nrestore,move,a,b,\r\n",
       {"restore|1|a|b|2"}},
      {"an empty quoted field", kHeader + "restore,move,\"\",b,\"\",\r\n", {"restore|1||b|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // utf8 starts true, so each case checks that the reader clears it when no byte-order mark
    // comes first.
    bool utf8 = true;
    EXPECT_EQ(c.rows, read_back(c.bytes, &why, &utf8)) << why;
    EXPECT_FALSE(utf8);
  }
}

// A spreadsheet's, or --utf8's, byte-order mark: the names are UTF-8.
TEST(PlanFile, AByteOrderMarkSaysUtf8) {
  std::string why;
  // utf8 starts false, so the mark has to set it. The header after the three mark bytes is still
  // recognised, and the two bytes of é come through unchanged.
  bool utf8 = false;
  EXPECT_EQ(std::vector<std::string>{"restore|1|\xC3\xA9|b|2"},
            read_back("\xEF\xBB\xBF" + kHeader + "restore,move,\xC3\xA9,b,,\r\n", &why, &utf8));
  EXPECT_TRUE(utf8);
}

TEST(PlanFile, RefusesWhatThePreviewNeverWrites) {
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"", "it does not start with the header om_undo --list --csv writes"},
      {"\r\n\r\n", "it does not start with the header om_undo --list --csv writes"},
      {"restore,move,a,b,,\r\n", "it does not start with the header om_undo --list --csv writes"},
      {"state,kind,original path,quarantined path,reason,code,more\r\n",
       "it does not start with the header om_undo --list --csv writes"},
      {"state,kind,original path\r\n",
       "it does not start with the header om_undo --list --csv writes"},
      {kHeader + "restore,move,a,b,\r\n", "line 2: 5 fields, not 6"},
      {kHeader + "restore,move,a,b,,,\r\n", "line 2: 7 fields, not 6"},
      {kHeader + "restore,copy,a,b,,\r\n", "line 2: the kind is not move, rename or other"},
      {kHeader + ",move,a,b,,\r\n", "line 2: no state"},
      {kHeader + "restore,move,a\"b,c,,\r\n", "line 2: a quote inside a field that is not quoted"},
      {kHeader + "restore,move,\"a\"b,c,,\r\n",
       "line 2: a quoted field goes on after its closing quote"},
      {kHeader + "restore,move,a,b,,\r\nrestore,move,\"a\nb,c,,\r\n",
       "line 3: a quoted field is never closed"},
      {kHeader + "restore,move,a\rb,c,,\r\n", "line 2: a carriage return outside quotes"},
      {kHeader + "restore,move,a,b,,\r\n\"", "line 3: a quoted field is never closed"},
      {"\"state", "line 1: a quoted field is never closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string why;
    EXPECT_EQ(std::vector<std::string>{"refused"}, read_back(c.bytes, &why));
    EXPECT_EQ(c.why, why);
  }
}

// No more rows than a log has entries, and no more bytes than the limit,
// whatever they hold.
TEST(PlanFile, Limits) {
  // The header does not count against max_rows: three rows pass a limit of 3 and fail a limit of
  // 2.
  std::string why;
  std::string rows = kHeader;
  for (int i = 0; i < 3; ++i) rows += "restore,move,a,b,,\r\n";
  EXPECT_EQ(3u, read_back(rows, &why, nullptr, 3).size());
  EXPECT_EQ(std::vector<std::string>{"refused"}, read_back(rows, &why, nullptr, 2));
  EXPECT_EQ("it has more than 2 rows", why);
  std::vector<plan_row> got;
  // The bytes are only commas, which are not a header either. For the size to be the reason given,
  // the size has to be checked before the header.
  EXPECT_EQ(0, read_plan(std::string(kPlanMaxBytes + 1, ','), 10, &got, &why));
  EXPECT_EQ("it is larger than 128 MiB", why);
}

}  // namespace
