// How far a long copy is, on the line below its question: shown once the
// copy has run for about a second, redrawn a few times a second, and erased
// before the run writes anything else, so that what the run writes stays
// exactly as it is with or without it. Only a console shows it
// (console_io::show_in_place).
#ifndef OM_UNDO_PROGRESS_LINE_H
#define OM_UNDO_PROGRESS_LINE_H

#include <chrono>
#include <cstdint>
#include <functional>

#include "console.h"

class progress_line {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  /// `now` tells the time; by default the system's steady clock.
  explicit progress_line(console_io& io, clock now = {});

  /// The copy under way has `copied` of its `size` bytes; 0 starts a copy.
  void update(uint64_t copied, uint64_t size);
  /// Clears the line if it shows anything.
  void erase();
  bool shown() const { return shown_; }

  /// A copy shorter than this shows nothing.
  static constexpr std::chrono::milliseconds kShowAfter{1000};
  /// The line is drawn again at most this often.
  static constexpr std::chrono::milliseconds kRedraw{250};

 private:
  std::chrono::steady_clock::time_point now() const;

  console_io& io_;
  clock now_;
  bool copying_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point started_, drawn_;
};

#endif
