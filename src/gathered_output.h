// Text gathered for a few tens of milliseconds and handed on in one piece,
// with a deadline on every byte of it, so that a long run of restores does
// not cost a write per file: the screen's output (gathered_console.h) and
// the record's lines (record.h) go out so.
#ifndef OM_UNDO_GATHERED_OUTPUT_H
#define OM_UNDO_GATHERED_OUTPUT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

// Gathers text for `sink` and keeps two deadlines on it, so that what is
// handed on never lags the run by more than a tenth of a second:
//
// - A thread of its own hands on what was gathered once the oldest of it
//   has waited kGather, whatever the run is doing meanwhile: a rename or a
//   copy that hangs cannot hold back the lines written before it.
// - The run's own thread hands on everything itself, waiting for the sink
//   to have taken it, once the oldest text not yet taken is kLate old: a
//   sink that has stopped taking (a terminal nobody reads) stops the run
//   within a tenth of a second of work, rather than letting it run ahead.
//
// Without a thread of its own (AT_WRITES: the sink may be written from the
// run's thread alone), the run's thread keeps the first deadline at each
// write: what was gathered goes out with the first write that comes once
// its oldest text has waited kGather. Should no thread be had where one was
// asked for, nothing is gathered: each write is handed on at once.
//
// Gathered text of kEarlyBytes goes out without waiting for its deadline,
// and everything goes out whenever the run asks (flush) and at the end.
// Text reaches the sink in the order it was written: one write at a time,
// each taking all that is gathered.
class gathered_output {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kGather{50};
  static constexpr std::chrono::milliseconds kLate{100};
  static constexpr size_t kEarlyBytes = size_t{1} << 16;

  /// Who keeps the deadline of kGather.
  enum keeper {
    OWN_THREAD,  // a thread of its own
    AT_WRITES,   // the run's thread, as it writes
  };

  /// `sink` takes what was gathered, one call at a time, on either thread;
  /// `now` tells the time.
  gathered_output(std::function<void(std::string_view)> sink, std::function<time_point()> now,
                  keeper kept_by = OWN_THREAD)
      : sink_(std::move(sink)), now_(std::move(now)), at_writes_(kept_by == AT_WRITES) {
    if (at_writes_) return;
    try {
      sender_ = std::thread([this] { send_when_due(); });
    } catch (const std::system_error&) {
      // No thread to be had: nothing is gathered.
    }
  }
  gathered_output(const gathered_output&) = delete;
  gathered_output& operator=(const gathered_output&) = delete;
  ~gathered_output() {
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

  void write(std::string_view text) {
    if (text.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    const time_point now = now_();
    const bool first = pending_.empty();
    if (first) pending_since_ = now;
    pending_ += text;
    if (at_writes_) {
      if (now - pending_since_ >= kGather || pending_.size() >= kEarlyBytes) send(lock);
      return;
    }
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

  /// Hands everything written so far on before it returns.
  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    deliver(lock);
  }

  /// Hands everything written so far on, then calls `then`, during which
  /// nothing else is handed on.
  template <class Then>
  void flush_then(Then then) {
    std::unique_lock<std::mutex> lock(mutex_);
    deliver(lock);
    then();
  }

 private:
  // With the lock held: when the oldest text not yet handed on came.
  time_point oldest_undelivered() const { return sending_ ? sending_since_ : pending_since_; }

  // With the lock held: hands on what is gathered, the lock released while
  // the sink takes it.
  void send(std::unique_lock<std::mutex>& lock) {
    if (pending_.empty()) return;
    std::string out;
    out.swap(pending_);
    sending_ = true;
    sending_since_ = pending_since_;
    lock.unlock();
    try {
      sink_(out);
    } catch (...) {
      // The run ends here (a test's kill): nothing is being sent any more.
      lock.lock();
      sending_ = false;
      sent_.notify_all();
      throw;
    }
    lock.lock();
    sending_ = false;
    sent_.notify_all();
    if (!pending_.empty()) wake_.notify_one();  // written meanwhile, by another thread
  }

  // With the lock held: everything written so far handed on, after
  // whatever the thread is handing on now.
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

  const std::function<void(std::string_view)> sink_;
  const std::function<time_point()> now_;
  const bool at_writes_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: text to keep a deadline for, or the end
  std::condition_variable sent_;  // the run: a write has reached the sink
  std::string pending_;           // gathered, not yet handed on
  time_point pending_since_;      // when the oldest of it came
  bool sending_ = false;          // a write to the sink is under way
  time_point sending_since_;      // when the oldest text of that write came
  bool closing_ = false;
  std::thread sender_;  // last: it starts once everything else is there
};

#endif
