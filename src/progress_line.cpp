/*
 * Shows a copy's progress on one line redrawn in place through console_io. update() times the copy
 * from started_ and throttles redraws by drawn_. erase() blanks the line and clears copying_, so
 * the next update() starts the timing afresh.
 */
#include "progress_line.h"

#include "messages.h"

progress_line::progress_line(console_io& io, clock now) : io_(io), now_(std::move(now)) {}

std::chrono::steady_clock::time_point progress_line::now() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

void progress_line::update(uint64_t copied, uint64_t size) {
  const auto t = now();
  // A call after erase() restarts the clock even when copied is above 0, so the line waits its
  // full kShowAfter again.
  if (copied == 0 || !copying_) {
    copying_ = true;
    started_ = t;
    if (copied == 0) return;
  }
  const auto ran = t - started_;
  if (ran < kShowAfter || (shown_ && t - drawn_ < kRedraw)) return;
  const double seconds = std::chrono::duration<double>(ran).count();
  // The rate is bytes since the start over seconds run, which are at least one here: 3,000,000
  // bytes after 1.5 s shows 2,000,000 per second.
  io_.show_in_place(text::copy_progress(copied, size, static_cast<double>(copied) / seconds));
  shown_ = true;
  drawn_ = t;
}

void progress_line::erase() {
  copying_ = false;
  if (!shown_) return;
  io_.show_in_place("");
  shown_ = false;
}
