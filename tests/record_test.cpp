// The record's lines gathered, on the disk in memory and a clock the test
// moves by hand: which lines a kill at a given moment finds in the file, and
// which it loses. The disk in memory is written from the run's thread alone,
// which keeps the 50 ms as it adds lines; no time is asserted but the
// clock's.
#include "record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_disk.h"

namespace {

const char kQuestion[] = "";  // a step that is a question (or a copy): no line

struct step {
  long ms;           // when it comes
  std::string line;  // the line added, without its "\n"; kQuestion for a question
};

// Adds the lines of `steps` at their times, then kills the run at its next
// call; returns what the file holds.
std::string killed_after(const std::vector<step>& steps) {
  memory_disk d;
  long ms = 0;
  std::string on_disk;
  try {
    run_record record(
        d, kRecordName, [](bool) { return std::string("heading\n"); }, true,
        [&ms] { return run_record::time_point(std::chrono::milliseconds(ms)); });
    for (const step& s : steps) {
      ms = s.ms;
      std::string why;
      if (s.line == kQuestion)
        record.write_gathered();
      else
        EXPECT_EQ(1, record.add(s.line + "\n", &why)) << why;
    }
    d.kill_at = d.calls + 1;  // whatever the record writes from here on is lost
  } catch (const killed&) {
  }
  return d.has(kRecordName) ? d.bytes(kRecordName) : "(no record)";
}

TEST(RecordGathering, AKillLosesOnlyTheLinesOfItsLast50ms) {
  const std::string kOut = "heading\r\na\r\nb\r\n";
  const std::string kLong(70000, 'x');
  const struct {
    const char* name;
    std::vector<step> steps;
    std::string on_disk;
  } cases[] = {
      {"lines within 50 ms of the first wait, and are lost", {{0, "a"}, {10, "b"}, {49, "c"}}, ""},
      {"a line that comes once the oldest has waited 50 ms takes all out",
       {{0, "a"}, {20, "b"}, {50, "c"}},
       "heading\r\na\r\nb\r\nc\r\n"},
      {"after a write, the next lines wait 50 ms of their own",
       {{0, "a"}, {50, "b"}, {60, "c"}, {109, "d"}},
       kOut},
      {"... and then go",
       {{0, "a"}, {50, "b"}, {60, "c"}, {109, "d"}, {110, "e"}},
       kOut + "c\r\nd\r\ne\r\n"},
      {"a question writes what was gathered, however young",
       {{0, "a"}, {1, "b"}, {1, kQuestion}, {2, "c"}},
       kOut},
      {"64 KiB gathered go at once",
       {{0, "a"}, {1, kLong}, {2, "c"}},
       "heading\r\na\r\n" + kLong + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.on_disk, killed_after(c.steps));
  }
}

// The end writes everything and flushes it, the last line with it; a run
// that ends without its last line (stopped by a failure before it) writes
// what it gathered all the same.
TEST(RecordGathering, TheEndWritesAndFlushesEverything) {
  memory_disk d;
  {
    run_record record(
        d, kRecordName, [](bool) { return std::string("heading\n"); }, true,
        [] { return run_record::time_point(); });
    std::string why;
    record.add("a\n", &why);
    record.add("b\n", &why);
    EXPECT_EQ("", d.bytes(kRecordName));
    EXPECT_EQ(1, record.finish("the counts\n", &why)) << why;
  }
  EXPECT_EQ("heading\r\na\r\nb\r\nthe counts\r\n", d.bytes(kRecordName));
  EXPECT_EQ(d.bytes(kRecordName), d.names.at(kRecordName)->flushed);

  memory_disk ended;
  {
    run_record record(
        ended, kRecordName, [](bool) { return std::string("heading\n"); }, true,
        [] { return run_record::time_point(); });
    std::string why;
    record.add("a\n", &why);
  }
  EXPECT_EQ("heading\r\na\r\n", ended.bytes(kRecordName));
}

}  // namespace
