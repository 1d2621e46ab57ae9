// The console as the run writes to it: output gathered for a few tens of
// milliseconds, so that a long run of restores does not cost a terminal
// write per file, with a deadline on every byte of it.
#ifndef OM_UNDO_GATHERED_CONSOLE_H
#define OM_UNDO_GATHERED_CONSOLE_H

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "console.h"
#include "gathered_output.h"

// Gathers console output, names of files included, with the deadlines of
// gathered_output.h kept by a thread of its own, so that the screen never
// lags the run by more than a tenth of a second: a rename or a copy that
// hangs cannot hold back the line that names its file, and a terminal that
// has stopped reading stops the run within a tenth of a second of work,
// rather than letting it go on with files the operator cannot see.
//
// Everything gathered goes out at once before a key is read (the question
// is on the screen before the key that answers it) and whenever the run
// asks (flush: before a long copy).
class gathered_console : public console_io {
 public:
  using time_point = gathered_output::time_point;
  static constexpr std::chrono::milliseconds kGather = gathered_output::kGather;
  static constexpr std::chrono::milliseconds kLate = gathered_output::kLate;

  /// `now` tells the time; the default is the steady clock.
  explicit gathered_console(console_io& console,
                            std::function<time_point()> now = std::chrono::steady_clock::now)
      : console_(console),
        out_([this](std::string_view text) { console_.write(text); }, std::move(now)) {}
  gathered_console(const gathered_console&) = delete;
  gathered_console& operator=(const gathered_console&) = delete;

  int read_key(key_press* key) override {
    flush();
    return console_.read_key(key);
  }
  void discard_typed_ahead() override {
    flush();
    console_.discard_typed_ahead();
  }
  // Drawn where what was gathered ends: everything gathered goes out
  // first, and nothing else is written while it is drawn.
  void show_in_place(std::string_view text) override {
    out_.flush_then([this, text] { console_.show_in_place(text); });
  }
  void write(std::string_view text) override { out_.write(text); }
  /// Puts everything written so far on the console before it returns.
  void flush() { out_.flush(); }

 private:
  console_io& console_;
  gathered_output out_;  // after the console it writes to
};

#endif
