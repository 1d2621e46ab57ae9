// The console as the run writes to it: output gathered for a few tens of
// milliseconds, so that progress dots and a long run of restores do not
// cost a system call each, while nothing that names a file is held back.
#ifndef OM_UNDO_GATHERED_CONSOLE_H
#define OM_UNDO_GATHERED_CONSOLE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "console.h"

namespace gathering {
// Text that names nothing: progress dots, line ends, and the word that says
// a restore worked. Only such text is gathered.
inline bool names_nothing(std::string_view text) {
  return text == "." || text == "\n" || text == "Moved\n" || text == "Renamed\n";
}

}  // namespace gathering

// Gathers console output for a few tens of milliseconds, so that progress
// dots and a long run of restores do not cost a system call each. Nothing
// that names a file is held back: any other text goes out at once, with
// what was gathered before it, so that a question or a file's name is on
// the screen before the run works on that file. A thread of its own sends
// gathered text once it has waited kGather, however long the run's next
// step takes; whatever is left goes out before a key is read and at the end.
class gathered_console : public console_io {
 public:
  explicit gathered_console(console_io& console) : console_(console) {
    try {
      sender_ = std::thread([this] { send_when_due(); });
    } catch (const std::system_error&) {
      // No thread to be had: nothing is gathered.
    }
  }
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
  // Drawn where what was gathered ends.
  void show_in_place(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    send();
    console_.show_in_place(text);
  }
  void write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool first = pending_.empty();
    pending_ += text;
    if (!sender_.joinable() || !gathering::names_nothing(text) || pending_.size() >= (1 << 16)) {
      send();
    } else if (first) {
      since_ = std::chrono::steady_clock::now();
      wake_.notify_one();
    }
  }
  void flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    send();
  }

 private:
  static constexpr std::chrono::milliseconds kGather{30};

  // With the lock held.
  void send() {
    if (pending_.empty()) return;
    console_.write(pending_);
    pending_.clear();
  }

  void send_when_due() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto due = since_ + kGather;
      if (std::chrono::steady_clock::now() >= due)
        send();
      else
        wake_.wait_until(lock, due);
    }
  }

  console_io& console_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  std::chrono::steady_clock::time_point since_;  // when the oldest pending text came
  bool closing_ = false;
  std::thread sender_;  // last: it starts once everything else is there
};


#endif
