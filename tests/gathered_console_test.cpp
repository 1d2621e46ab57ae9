// The gathered console's two deadlines, on a clock the test moves by hand
// and a terminal whose reader can stop: what a run writes reaches the
// terminal from the console's own thread once it has waited its time, while
// the run does nothing more; and once the oldest text not on the terminal
// is a tenth of a second old, the run's next write waits until the terminal
// has taken everything. Where a test waits for the other thread, it waits
// seconds for what takes milliseconds: no time is asserted but the clock's.
#include "gathered_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;

// A clock that moves only when told to.
struct test_clock {
  std::atomic<long> ms{0};
  gathered_console::time_point now() const {
    return gathered_console::time_point(milliseconds(ms.load()));
  }
};

// A terminal whose reader can stop: a write then waits until it reads again.
struct stalling_terminal : console_io {
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = true;
  int writing = 0;  // writes under way
  int writes = 0;
  std::string screen;

  int read_key(key_press* key) override {
    key->code = 'y';
    return 1;
  }
  void write(std::string_view text) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++writing;
    changed.notify_all();
    changed.wait(lock, [&] { return reading; });
    screen += text;
    ++writes;
    --writing;
    changed.notify_all();
  }
  void set_reading(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    reading = on;
    changed.notify_all();
  }
  // Waits (seconds, for what takes milliseconds) until `done` holds.
  template <class Test>
  bool wait_until(Test done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done(); });
  }
  std::string shown() {
    std::lock_guard<std::mutex> lock(mutex);
    return screen;
  }
};

struct GatheredConsole : ::testing::Test {
  test_clock clock;
  stalling_terminal terminal;
  gathered_console console{terminal, [this] { return clock.now(); }};
};

// The run writes a question and then hangs in the operation it names: the
// line goes out once it has waited kGather, with nothing more from the run.
TEST_F(GatheredConsole, ALineGoesOutWhileTheRunHangs) {
  console.write("Move file app/1 ?\n");
  clock.ms = 49;
  console.write("Moved\n");
  EXPECT_EQ("", terminal.shown()) << "sent before its time: a write per line";
  clock.ms = 50;
  EXPECT_TRUE(terminal.wait_until([&] { return terminal.screen == "Move file app/1 ?\nMoved\n"; }))
      << "on the screen: " << terminal.shown();
  EXPECT_EQ(1, terminal.writes);
}

// The reader stops. The run goes on for less than kLate past the oldest
// text still off the screen; at kLate its next write returns only once the
// terminal has taken everything, in the order it was written.
TEST_F(GatheredConsole, AStalledTerminalStopsTheRunWithinATenthOfASecond) {
  terminal.set_reading(false);
  console.write("Move file app/1 ?\n");
  clock.ms = 50;  // the console's thread takes it, and waits on the terminal
  ASSERT_TRUE(terminal.wait_until([&] { return terminal.writing == 1; }));
  std::string written = "Move file app/1 ?\n";
  for (long at : {60L, 80L, 99L}) {
    const std::string line = "Move file app/" + std::to_string(at) + " ?\nMoved\n";
    clock.ms = at;
    console.write(line);  // returns: the oldest text off the screen is younger than kLate
    written += line;
  }
  EXPECT_EQ("", terminal.shown());
  // The reader reads again a little later, on a thread of its own: the write
  // at kLate can only return once it has.
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(20));
    terminal.set_reading(true);
  });
  clock.ms = 100;
  console.write("Move file app/100 ?\n");
  written += "Move file app/100 ?\n";
  EXPECT_EQ(written, terminal.shown()) << "the run went on with text off the screen";
  reader.join();
}

// A key is read, typed keys are forgotten, or the run flushes before a long
// copy: everything written is on the screen first, whatever its age.
TEST_F(GatheredConsole, EverythingGoesOutBeforeAKeyOrWhenAsked) {
  key_press key;
  console.write("Move file app/1 ? : [Y/N/S/A/Q/?] : ");
  console.read_key(&key);
  EXPECT_EQ("Move file app/1 ? : [Y/N/S/A/Q/?] : ", terminal.shown());
  console.write("y\n");
  console.flush();
  EXPECT_EQ("Move file app/1 ? : [Y/N/S/A/Q/?] : y\n", terminal.shown());
  console.write("Moved\n");
  console.discard_typed_ahead();
  EXPECT_EQ("Move file app/1 ? : [Y/N/S/A/Q/?] : y\nMoved\n", terminal.shown());
}

// The end of the run puts what is left on the screen.
TEST(GatheredConsoleEnd, WhatIsLeftGoesOutAtTheEnd) {
  test_clock clock;
  stalling_terminal terminal;
  {
    gathered_console console(terminal, [&] { return clock.now(); });
    console.write("Updating action.log\n");
    console.write(".\n");
  }
  EXPECT_EQ("Updating action.log\n.\n", terminal.shown());
}

}  // namespace
