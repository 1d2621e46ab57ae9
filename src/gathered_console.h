// The console as the run writes to it: output gathered for a few tens of
// milliseconds, so that a long run of restores does not cost a terminal
// write per file, with a deadline on every byte of it.
#ifndef OM_UNDO_GATHERED_CONSOLE_H
#define OM_UNDO_GATHERED_CONSOLE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "console.h"

// Gathers console output, names of files included, and keeps two deadlines
// on it, so that the screen never lags the run by more than a tenth of a
// second:
//
// - A thread of its own sends what was gathered once the oldest of it has
//   waited kGather, whatever the run is doing meanwhile: a rename or a copy
//   that hangs cannot hold back the line that names its file.
// - The run's own thread writes everything itself, waiting for it to be on
//   the console, once the oldest text not yet there is kLate old: a terminal
//   that has stopped reading stops the run within a tenth of a second of
//   work, rather than letting it go on with files the operator cannot see.
//
// Everything gathered goes out at once before a key is read (the question
// is on the screen before the key that answers it) and whenever the run
// asks (flush: before a long copy). Text reaches the console in the order it
// was written: one write at a time, each taking all that is gathered.
class gathered_console : public console_io {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kGather{50};
  static constexpr std::chrono::milliseconds kLate{100};

  /// `now` tells the time; the default is the steady clock.
  explicit gathered_console(console_io& console,
                            std::function<time_point()> now = std::chrono::steady_clock::now)
      : console_(console), now_(std::move(now)) {
    try {
      sender_ = std::thread([this] { send_when_due(); });
    } catch (const std::system_error&) {
      // No thread to be had: nothing is gathered.
    }
  }
  gathered_console(const gathered_console&) = delete;
  gathered_console& operator=(const gathered_console&) = delete;
  ~gathered_console() override {
    if (sender_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
      }
      wake_.notify_one();
      sender_.join();
    }
    flush();
  }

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
    std::unique_lock<std::mutex> lock(mutex_);
    deliver(lock);
    console_.show_in_place(text);
  }
  void write(std::string_view text) override {
    if (text.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    const time_point now = now_();
    const bool first = pending_.empty();
    if (first) pending_since_ = now;
    pending_ += text;
    if (!sender_.joinable() || now - oldest_undelivered() >= kLate) {
      deliver(lock);
      return;
    }
    // The thread sleeps while nothing is gathered; the first text wakes it
    // to keep its deadline, a large amount to send it now.
    const bool early =
        pending_.size() >= kEarlyBytes && pending_.size() - text.size() < kEarlyBytes;
    lock.unlock();
    if (first || early) wake_.notify_one();
  }
  /// Puts everything written so far on the console before it returns.
  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    deliver(lock);
  }

 private:
  // Gathered text this large goes out without waiting for its deadline.
  static constexpr size_t kEarlyBytes = size_t{1} << 16;

  // With the lock held: when the oldest text not yet on the console came.
  time_point oldest_undelivered() const { return sending_ ? sending_since_ : pending_since_; }

  // With the lock held: writes what is gathered, the lock released while
  // the console takes it.
  void send(std::unique_lock<std::mutex>& lock) {
    if (pending_.empty()) return;
    std::string out;
    out.swap(pending_);
    sending_ = true;
    sending_since_ = pending_since_;
    lock.unlock();
    console_.write(out);
    lock.lock();
    sending_ = false;
    sent_.notify_all();
    if (!pending_.empty()) wake_.notify_one();  // written meanwhile, by another thread
  }

  // With the lock held: everything written so far on the console, after
  // whatever the thread is writing now.
  void deliver(std::unique_lock<std::mutex>& lock) {
    while (sending_) sent_.wait(lock);
    send(lock);
  }

  void send_when_due() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
      if (pending_.empty() || sending_) {
        wake_.wait(lock);
        continue;
      }
      const time_point now = now_();
      const time_point due = pending_since_ + kGather;
      if (now >= due || pending_.size() >= kEarlyBytes)
        send(lock);
      else
        wake_.wait_for(lock, due - now);
    }
  }

  console_io& console_;
  const std::function<time_point()> now_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: text to keep a deadline for, or the end
  std::condition_variable sent_;  // the run: a write has reached the console
  std::string pending_;           // gathered, not yet handed to the console
  time_point pending_since_;      // when the oldest of it came
  bool sending_ = false;          // a write to the console is under way
  time_point sending_since_;      // when the oldest text of that write came
  bool closing_ = false;
  std::thread sender_;  // last: it starts once everything else is there
};

#endif
