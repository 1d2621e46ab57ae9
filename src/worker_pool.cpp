/*
 * Runs each batch of tasks given to run() on threads that are started lazily, plus the caller's
 * own thread. All of them share one set of counters guarded by mutex_: next_ hands out indices,
 * running_ counts the calls under way, and the caller waits on done_ until both show the batch has
 * finished. Idle threads sleep on wake_ until a batch begins or the destructor sets closing_.
 */
#include "worker_pool.h"

#include <system_error>
#include <utility>

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a thread that is between its predicate check and its wait cannot miss
    // the notify below.
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void worker_pool::start() {
  started_ = true;
  for (size_t i = 0; i < wanted_; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are do the work
    }
  }
}

void worker_pool::take_tasks(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const size_t k = next_++;
    ++running_;
    const std::function<void(size_t)>& task = *task_;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      task(k);
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown && !failed_) failed_ = std::move(thrown);
    // Only the call that ends last, with every index already taken, wakes the caller. Calls that
    // end earlier leave the caller asleep.
    if (--running_ == 0 && next_ == count_) done_.notify_all();
  }
}

void worker_pool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || next_ < count_; });
    if (closing_) return;
    take_tasks(lock);
  }
}

void worker_pool::run(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  if (!started_) start();
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  running_ = 0;
  failed_ = nullptr;
  if (!threads_.empty()) wake_.notify_all();
  take_tasks(lock);
  done_.wait(lock, [&] { return running_ == 0 && next_ == count_; });
  task_ = nullptr;
  count_ = next_ = 0;
  std::exception_ptr failed;
  std::swap(failed, failed_);
  lock.unlock();
  if (failed) std::rethrow_exception(failed);
}
