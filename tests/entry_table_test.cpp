#include "entry_table.h"

#include <gtest/gtest.h>

#include "platform.h"

namespace {

// Lines that are no entry and follow one another share records, so that a
// log of many short remarks costs little more than their bytes; across
// blocks, and beside a line longer than a block, each comes back whole and
// in its place among the entries.
TEST(EntryTable, LinesInARowShareRecordsAndComeBackWholeInTheirPlace) {
  compact_table t;
  t.push_back(KIND_MOVE, "app/a", "hold/a", "", false);
  std::string want;
  size_t lines = 0;
  const auto line = [&](const std::string& text) {
    t.push_line(text);
    want += text + "\n";
    ++lines;
  };
  for (size_t i = 0; i < 300000; ++i) line("remark " + std::string(i % 23, 'r') + std::to_string(i));
  line(std::string(2 * kBlockBytes + 7, 'x'));
  line("after the long one");
  const size_t before_entry = t.size();
  t.push_back(KIND_RENAME, "app/b", "app/b.vir", "", false);
  t.push_line("the last");

  EXPECT_EQ(2u, t.entries());
  EXPECT_LT(t.size(), 20u) << "a record per line instead of per run of lines";
  EXPECT_EQ(KIND_MOVE, t.kind(0));
  EXPECT_EQ("hold/a", t.new_path(0));
  std::string got;
  for (size_t i = 1; i < before_entry; ++i) {
    ASSERT_EQ(KIND_LINE, t.kind(i));
    got += t.extra(i);
    got += '\n';
  }
  EXPECT_TRUE(got == want) << "lines lost or changed among " << lines;
  EXPECT_EQ(KIND_RENAME, t.kind(before_entry));
  EXPECT_EQ("app/b", t.old_path(before_entry));
  ASSERT_EQ(before_entry + 2, t.size());
  undo_entry e;
  t.get(before_entry + 1, &e);
  EXPECT_EQ(KIND_LINE, e.kind);
  EXPECT_EQ("the last", e.middle);
}

}  // namespace
