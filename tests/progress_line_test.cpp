// The progress line of a copy: nothing for a short copy, drawn after a
// second and at most four times a second, erased once, and each copy timed
// from its own start.
#include "progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_console.h"

namespace {

using std::chrono::milliseconds;

constexpr uint64_t kMiB = uint64_t{1} << 20;

struct step {
  int at_ms;         // when the copy reports (-1: the line is erased)
  uint64_t copied;   // bytes copied by then, of 100 MiB
};

TEST(ProgressLine, ShownAfterASecondRedrawnAtMostFourTimesASecondErasedOnce) {
  struct progress_case {
    const char* name;
    std::vector<step> steps;
    std::string drawn;
  };
  const progress_case cases[] = {
      {"a copy shorter than a second shows nothing, and nothing is erased",
       {{0, 0}, {400, 40 * kMiB}, {999, 100 * kMiB}, {-1, 0}}, ""},
      {"a long copy: drawn from its first second, not redrawn within 250 ms, erased",
       {{0, 0},
        {500, 25 * kMiB},
        {1000, 50 * kMiB},
        {1100, 55 * kMiB},
        {1250, 60 * kMiB},
        {2000, 100 * kMiB},
        {-1, 0},
        {-1, 0}},
       "[Copying: 50% of 100 MiB, 50 MiB/s][Copying: 60% of 100 MiB, 48 MiB/s]"
       "[Copying: 100% of 100 MiB, 50 MiB/s][]"},
      {"the next copy is timed from its own start",
       {{0, 0}, {1500, 100 * kMiB}, {-1, 0}, {1600, 0}, {2500, 90 * kMiB}, {2700, 100 * kMiB},
        {-1, 0}},
       "[Copying: 100% of 100 MiB, 67 MiB/s][][Copying: 100% of 100 MiB, 91 MiB/s][]"},
      {"a copy whose start went unreported is timed from its first piece",
       {{300, 10 * kMiB}, {1200, 20 * kMiB}, {1400, 30 * kMiB}, {-1, 0}},
       "[Copying: 30% of 100 MiB, 27 MiB/s][]"},
  };
  for (const progress_case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_console io;
    std::chrono::steady_clock::time_point now;
    progress_line line(io, [&now] { return now; });
    for (const step& s : c.steps) {
      if (s.at_ms < 0) {
        line.erase();
        continue;
      }
      now = std::chrono::steady_clock::time_point(milliseconds(s.at_ms));
      line.update(s.copied, 100 * kMiB);
    }
    EXPECT_EQ(c.drawn, io.drawn);
    EXPECT_EQ("", io.shown);
  }
}

}  // namespace
