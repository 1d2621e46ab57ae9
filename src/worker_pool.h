// A few threads that take turns at a list of tasks, for calls that spend
// their time waiting for a file system (a share's round trips), not for
// the processor. Each run of tasks ends before the next begins, and before
// run() returns: the run's own thread, which takes tasks too, then finds
// every result in place.
#ifndef OM_UNDO_WORKER_POOL_H
#define OM_UNDO_WORKER_POOL_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class worker_pool {
 public:
  /// A pool of up to `threads` threads besides the caller's, started when
  /// first needed; where the system gives fewer (or none), the caller's
  /// thread does the rest.
  explicit worker_pool(size_t threads) : wanted_(threads) {}
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool();

  /// Calls task(k) once for each k below `count`, from the pool's threads
  /// and this one, and returns once every call has returned. Should a call
  /// throw, the others still run, and the first exception is thrown here.
  void run(size_t count, const std::function<void(size_t)>& task);

 private:
  void start();
  void work();
  // With the lock held: takes and does tasks of the current run until none
  // is left, the lock released meanwhile.
  void take_tasks(std::unique_lock<std::mutex>& lock);

  const size_t wanted_;
  bool started_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the threads: a run has begun, or the end
  std::condition_variable done_;  // the caller: a task has ended
  const std::function<void(size_t)>* task_ = nullptr;
  size_t count_ = 0;    // tasks in the current run
  size_t next_ = 0;     // the next task not yet taken
  size_t running_ = 0;  // tasks taken and not yet ended
  std::exception_ptr failed_;
  bool closing_ = false;
};

#endif
