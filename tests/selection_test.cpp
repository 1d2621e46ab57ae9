#include "selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A path is matched with its "." and ".." steps taken as text, so that a
// folder selects only what lies under it; a ".." above the path's start
// stays. The pattern is taken the same way.
TEST(Selection, DotStepsTakenAsText) {
  const struct {
    const char* pattern;
    const char* path;
    bool posix, windows;
  } cases[] = {
      // A ".." leaves the folder it climbs out of, for the one it climbs into.
      {"srv/share", "srv/share/../other/evil.exe", false, false},
      {"srv/other", "srv/share/../other/evil.exe", true, true},
      {"srv/share", "srv/share/./a/../b.doc", true, true},
      {"srv/share", "./srv/share/b.doc", true, true},
      {"srv/share", "srv/share/a/../../other/x", false, false},
      {"/srv/share", "/srv/share/../other/x", false, false},
      {"D:\\SHARE", "D:\\SHARE\\..\\SECRET\\x", false, false},
      {"D:\\SECRET", "D:\\SHARE\\..\\SECRET\\x", true, true},
      {"D:\\SHARE", "D:\\SHARE/../SECRET/x", false, false},  // either separator
      {"d:share", "D:share\\..\\SECRET\\x", false, false},   // from the drive's folder
      {"D:\\SHARE\\*.xls", "D:\\SHARE\\..\\SECRET\\x.xls", false, false},
      {"D:\\SHARE\\*.xls", "D:\\SHARE\\sub\\.\\x.xls", true, true},
      // "\" separates only where the system says so or the path has a drive.
      {"x", "a\\..\\x", false, true},
      {"a", "a/..\\x", true, false},
      // A ".." that climbs above the path's start stays: only a pattern that
      // says so matches it. A drive, a root and a share are never climbed out of.
      {"srv", "srv/../../x", false, false},
      {"..", "srv/../../x", true, true},
      {"x", "../x", false, false},
      {"../x", "a/../../x", true, true},
      {"D:\\", "D:\\..\\x", true, true},
      {"D:\\x", "D:\\..\\x", false, false},
      {"\\\\srv\\share", "\\\\srv\\share\\..\\x", false, true},
      {"\\\\srv\\other", "\\\\srv\\share\\..\\other\\x", false, false},
      // The pattern too.
      {"srv/share/../other", "srv/other/x", true, true},
      {"srv/share/..", "srv/other/x", true, true},
      {"./srv", "srv/x", true, true},
      {"D:\\SHARE\\..\\SECRET", "D:\\SECRET\\x", true, true},
      // "." is the folder a relative path starts from: all that lies under it,
      // and a pattern from it stays under it, whatever its wildcards match.
      {".", "srv/x", true, true},
      {"./", "x", true, true},
      {".", "../x", false, false},
      {".", "/srv/x", false, false},
      {"a/..", "/srv/x", false, false},  // never the root
      {".", "D:\\x", false, false},
      {"./*.xls", "sub/x.xls", true, true},
      {"./*.xls", "../x.xls", false, false},
      {"./*.xls", "/srv/x.xls", false, false},
      {"a/../*.xls", "D:\\x.xls", false, false},
      {"./?:\\x", "D:\\x", false, false},
      {"*.xls", "../x.xls", true, true},  // a pattern that says so
      {"./../x", "a/../../x/y", true, true},
      // A relative path stays one, though it looks like a drive once its
      // steps are taken.
      {"D:\\", "./D:\\x", false, false},
      {"D:", "a/../D:x", false, false},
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

// --exclude takes entries out of what --only chose, by the same rules, and
// wins where both match.
TEST(Selection, OnlyThenExclude) {
  using patterns = std::vector<std::string>;
  const struct {
    patterns only, exclude;
    const char* path;
    bool posix, windows;
  } cases[] = {
      {{}, {}, "D:\\SHARE\\a.xls", true, true},
      {{}, {"D:\\SHARE\\a.xls"}, "D:\\SHARE\\a.xls", false, false},
      {{}, {"D:\\SHARE\\a.xls"}, "D:\\SHARE\\b.xls", true, true},
      {{"D:\\SHARE"}, {"d:/share/A.XLS"}, "D:\\SHARE\\a.xls", false, false},
      {{"D:\\SHARE"}, {"*.exe", "*.com"}, "D:\\SHARE\\x.com", false, false},
      {{"D:\\SHARE"}, {"*.exe", "*.com"}, "D:\\SHARE\\x.doc", true, true},
      {{"D:\\SHARE"}, {"D:\\SHARE\\sub"}, "D:\\SHARE\\sub\\x.doc", false, false},
      {{"D:\\SHARE"}, {"D:\\OTHER"}, "D:\\OTHER\\x.doc", false, false},  // never chosen
      // An exclusion is matched with the path's steps taken too: "sub/.." does
      // not hide a file from it.
      {{"srv"}, {"srv/evil.exe"}, "srv/sub/../evil.exe", false, false},
      // Letter case as the system compares names.
      {{"srv"}, {"srv/Evil.exe"}, "srv/evil.exe", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(c.posix, selected(c.only, c.exclude, c.path, false));
    EXPECT_EQ(c.windows, selected(c.only, c.exclude, c.path, true));
  }
}

}  // namespace
