#include "selection.h"

#include <gtest/gtest.h>

namespace {

TEST(Selection, PatternsAgainstPaths) {
  const struct {
    const char* pattern;
    const char* path;
    bool posix, windows;  // selected where names compare byte for byte / ignoring case
  } cases[] = {
      // A folder selects everything under it, with or without its separator.
      {"C:\\DATA\\SHARE", "C:\\DATA\\SHARE\\budget.xls", true, true},
      {"C:\\DATA\\SHARE\\", "C:\\DATA\\SHARE\\sub\\budget.xls", true, true},
      {"C:\\DATA\\SHARE", "C:\\DATA\\SHARED\\budget.xls", false, false},
      {"C:\\DATA\\SHARE", "C:\\DATA\\SHARE", true, true},
      {"C:\\", "C:\\x.doc", true, true},
      // Drive-letter paths: letter case ignored, either separator, everywhere.
      {"c:/data/share", "C:\\DATA\\SHARE\\budget.xls", true, true},
      {"C:\\DATA\\\xC4", "C:\\DATA\\\xE4\\x", false, false},  // only ASCII letters fold
      // Other paths as the system compares names.
      {"/srv/Share", "/srv/share/budget.xls", false, true},
      {"/srv/share", "/srv/share/budget.xls", true, true},
      {"/srv/share", "\\srv\\share\\x", false, true},
      {"/", "/srv/x", true, true},
      {"app", "app/a", true, true},
      {"app", "apps/a", false, false},
      // * takes any run, separators included; ? one character.
      {"*.xls", "C:\\DATA\\SHARE\\sub\\budget.xls", true, true},
      {"*.XLS", "/srv/budget.xls", false, true},
      {"*.xls", "C:\\DATA\\budget.xlsx", false, false},
      {"C:\\DATA\\*\\budget.xls", "C:\\DATA\\a\\b\\budget.xls", true, true},
      {"C:\\DATA\\budget.xl?", "C:\\DATA\\budget.xls", true, true},
      {"C:\\DATA\\budget.xl?", "C:\\DATA\\budget.xl", false, false},
      {"*", "anything/at/all", true, true},
      {"C:\\*\\SHARE", "C:\\DATA\\SHARE\\x", true, true},  // a wildcard folder
      {"*a*b*c", "xaybzcab", false, false},
      {"*a*b*c", "xaybzc", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
    EXPECT_EQ(c.posix, pattern_selects(c.pattern, c.path, false));
    EXPECT_EQ(c.windows, pattern_selects(c.pattern, c.path, true));
  }
}

TEST(Selection, AnyPatternAndNone) {
  EXPECT_TRUE(selected({}, "C:\\x", false));
  EXPECT_TRUE(selected({"D:\\", "C:\\"}, "C:\\x", false));
  EXPECT_FALSE(selected({"D:\\", "E:\\"}, "C:\\x", false));
}

}  // namespace
