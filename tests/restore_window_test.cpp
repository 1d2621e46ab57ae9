/*
 * Checks window_size, which counts how many entries from a start can be taken together. It stops
 * before the first entry whose quarantined or original path could name the same file as an earlier
 * entry's. window_of turns (quarantined, original) pairs into window_entry values and passes along
 * the start, how many entries before it are still waiting, and the cap.
 */
#include "restore_window.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Entries as the run takes them, newest first: (quarantined, original).
using entries = std::vector<std::pair<std::string, std::string>>;

// With the defaults, counting begins at entry 0, no earlier entry is waiting, and the cap is
// kWindowMost.
size_t window_of(const entries& list, size_t start = 0, size_t waiting = 0,
                 size_t most = kWindowMost) {
  std::vector<window_entry> w;
  for (const auto& e : list) w.push_back({e.first, e.second});
  return window_size(w, start, waiting, most);
}

TEST(RestoreWindow, EndsBeforeAnEntryThatCouldMeetAnEarlierOne) {
  const struct {
    const char* name;
    entries list;
    size_t size;
  } cases[] = {
      {"files from one quarantine folder into folders of their own",
       {{"q/1", "a/1"}, {"q/2", "b/2"}, {"q/3", "c/3"}},
       3},
      {"renames in place, several in one folder", {{"d/a.vir", "d/a"}, {"d/b.vir", "d/b"}}, 2},
      {"one file back into the folder another leaves", {{"d/a.vir", "d/a"}, {"d/b", "e/b"}}, 2},
      // a was renamed b, then b renamed c: c goes back to b before b to a.
      {"a rename chain", {{"d/c", "d/b"}, {"d/b", "d/a"}}, 1},
      {"one quarantined file twice", {{"q/1", "a/1"}, {"q/1", "b/1"}}, 1},
      {"one original place twice", {{"q/1", "a/1"}, {"q/2", "a/1"}}, 1},
      {"the original place of one the quarantined file of the next",
       {{"q/1", "a/1"}, {"a/1", "b/1"}},
       1},
      {"one path spelt with \\, doubled separators and . steps",
       {{"q/1", "a/b/1"}, {"q/2", "a\\\\b/./1"}},
       1},
      {"one path in two letter cases", {{"q/1", "App/Report.doc"}, {"q/2", "app/REPORT.DOC"}}, 1},
      {"one path in two cases past ASCII", {{"q/1", "d/\xC9t\xE9"}, {"q/2", "d/\xE9t\xC9"}}, 1},
      {"one path with and without final dots and blanks", {{"q/1", "d/a"}, {"q/2", "d/a. ."}}, 1},
      {"a name a file in the way would be kept under, in its folder",
       {{"q/1", "d/report.doc"}, {"q/2", "d/report (1).doc"}},
       1},
      {"the same name in another folder",
       {{"q/1", "d/report.doc"}, {"q/2", "e/report (1).doc"}},
       2},
      {"a quarantined file of that shape in the folder a file goes back to",
       {{"q/1", "d/x"}, {"d/x (2)", "e/x"}},
       1},
      {"a copy's temporary name", {{"q/1", "d/a"}, {"q/2", "d/omu12345.tmp"}}, 1},
      {"a name in between of a change of letter case",
       {{"d/A", "d/a"}, {"q/2", "d/OM_UNDO.C00"}},
       1},
      {"a short name", {{"q/1", "d/LONGNA~1.DOC"}, {"q/2", "d/longname.doc"}}, 1},
      {"a stream", {{"q/1", "d/a.txt"}, {"q/2", "d/a.txt:hidden"}}, 1},
      {"a .. step after the first entry", {{"q/1", "a/1"}, {"q/2", "a/x/../2"}, {"q/3", "c/3"}}, 1},
      {"a .. step in the first entry", {{"q/../q/1", "a/1"}, {"q/2", "b/2"}}, 1},
      {".. steps that start paths", {{"../q/1", "../../a/1"}, {"../q/2", "../../b/2"}}, 2},
      {"one path from the start and from a folder", {{"../q/1", "a/1"}, {"q/2", "x/../../q/1"}}, 1},
      {"the third meets the first", {{"q/1", "a/1"}, {"q/2", "b/2"}, {"q/3", "a/1"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.size, window_of(c.list));
  }
}

TEST(RestoreWindow, TakesAtMostSoManyFromItsStart) {
  entries many;
  for (int i = 0; i < 200; ++i)
    many.push_back({"q/" + std::to_string(i), "d" + std::to_string(i) + "/f"});
  // Among 200 distinct entries, the cap limits from start 0 and a most of 3 gives 3. From 192 only
  // 8 entries remain, and from 200 none do.
  EXPECT_EQ(kWindowMost, window_of(many));
  EXPECT_EQ(3u, window_of(many, 0, 0, 3));
  EXPECT_EQ(8u, window_of(many, 192));
  EXPECT_EQ(0u, window_of(many, 200));
  // From a later start the entries before it do not count, unless they
  // still wait to be finished.
  const entries chain = {{"d/c", "d/b"}, {"d/b", "d/a"}, {"e/b", "e/a"}};
  EXPECT_EQ(2u, window_of(chain, 1));
  // With one entry waiting, entry 0 (whose original is d/b) counts again. The next entry's
  // quarantined d/b meets it, so the size is 1 instead of 2.
  EXPECT_EQ(1u, window_of(chain, 1, 1));
  // Entry 2's d/x (1) has the shape of a kept name beside the waiting entry's d/x, so only entry 1
  // fits. With f/z in its place, both entries fit.
  EXPECT_EQ(1u, window_of({{"q/1", "d/x"}, {"q/2", "e/y"}, {"q/3", "d/x (1)"}}, 1, 1));
  EXPECT_EQ(2u, window_of({{"q/1", "d/x"}, {"q/2", "e/y"}, {"q/3", "f/z"}}, 1, 1));
}

}  // namespace
