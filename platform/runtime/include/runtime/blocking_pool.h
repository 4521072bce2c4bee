// The pool of threads that runs blocking jobs (files, the credential store,
// the network).
//
// A job starts at once: on an idle thread, or on a new one while the pool has
// fewer than `max_threads`. Beyond that bound a job waits its turn, in the
// order submitted, for the next thread to finish its job. A thread idle for
// `idle_limit` ends. The thread that went idle last is woken first, so after
// a burst the threads it no longer needs stay idle and end, also under a
// steady load. A job for which no thread can be started is abandoned:
// its `abandon` runs in place of `run`, on the submitting thread. A job that
// throws ends only itself; the pool and the process live on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace orvex::runtime {

struct BlockingJob {
  std::function<void()> run;
  std::function<void()> abandon;  // called when the job cannot start
};

class BlockingPool {
 public:
  // Starts `body` on a new thread of its own; throws (std::system_error) when
  // the system gives none.
  using ThreadStarter = std::function<void(std::function<void()> body)>;
  static void detached_thread(std::function<void()> body);

  struct Settings {
    unsigned max_threads = 64;
    std::chrono::milliseconds idle_limit = std::chrono::seconds(10);
    ThreadStarter start_thread = detached_thread;
  };

  struct Counts {
    unsigned threads = 0;  // started and not yet ended
    unsigned idle = 0;     // waiting for a job, none assigned
    std::size_t queued = 0;
  };

  explicit BlockingPool(Settings settings);
  // Waits until every queued and running job has finished and every thread
  // has ended.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(BlockingJob job);
  Counts counts() const;

 private:
  // An idle thread, waiting until a job claims it.
  struct Waiter {
    std::condition_variable wake;
    bool claimed = false;
  };

  void work();

  const Settings settings_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<BlockingJob> jobs_;
  std::vector<Waiter*> idle_;  // unclaimed idle threads, the last to go idle at the back
  unsigned threads_ = 0;
  bool stopping_ = false;
};

}  // namespace orvex::runtime
